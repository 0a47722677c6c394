// mvrdb verify on tables with record indexes: what it prints and how it
// exits for a sound index, a damaged one and one in another text order.
#include <gtest/gtest.h>

#include <regex>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/indexed_table_file.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_run.h"
#include "tests/tools/tool_test_support.h"

namespace mvrdb {
namespace {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::ToolRun;

// Table "t" (id INTEGER, name STRING(30)) with "ById" (one leaf) and
// "ByName" (name then id, built in the order of `locale`).
class VerifyIndexTest : public testing::TableDatabaseTest {
 protected:
  void Make(const std::vector<std::pair<std::int32_t, std::string>>& rows,
            const std::string& locale = "en-US") {
    mvr::TMVRFieldDefs fields;
    fields.AddField("id", 7);
    fields.AddField("name", 2, 30);
    mvr::testing::IndexSpec by_name{"ByName", {{"name"}, {"id"}}, 2};
    by_name.locale = locale;
    mvr::testing::MakeIndexedTableFile(
        path, "t", fields, [&](mvr::TMVRDiskTable& table) { testing::InsertIdNameRows(table, rows); },
        {{"ById", {{"id"}}, 20}, by_name});
  }
  void MakeSample(const std::string& locale = "en-US") {
    Make({{1, "aa"}, {2, "b"}, {3, "z"}, {4, "ab"}, {5, "c"}}, locale);
  }

  // Offset in the file of the data area of index `name`'s root page.
  std::int64_t RootData(const std::string& name) {
    mvr::DatabaseCatalog catalog(path, {}, true);
    auto table = mvr::TMVRDiskTable::Open(catalog, "t", 0);
    const auto* index = static_cast<const mvr::TMVRIndexDef*>(table->IndexDefs().FindByName(name));
    return catalog.PageManager().FirstPageOffset() +
           std::int64_t{index->RootPageNo} * catalog.PageManager().PageSize() + 40;
  }
};

TEST_F(VerifyIndexTest, SoundIndexesPass) {
  MakeSample();
  ToolRun run = RunTool({"verify", path});
  ASSERT_EQ(run.status, kExitOk) << run.err << run.out;
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 tables, 5 records, 0 BLOB values: sound\n"), std::string::npos) << run.out;
}

// The root leaf of "ById" loses its last entry: that record has none.
TEST_F(VerifyIndexTest, DamageExitsOneWithItsCode) {
  MakeSample();
  mvr::testing::Patch(path, RootData("ById") + 14, {4, 0});
  ToolRun run = RunTool({"verify", path});
  EXPECT_EQ(run.status, kExitFailure) << run.out;
  EXPECT_EQ(NativeCodeIn(run.err), mvr::project_errors::kIndexEntryMissing) << run.err;
  EXPECT_NE(run.err.find("table 't' index 'ById': Record ("), std::string::npos) << run.err;
  EXPECT_TRUE(
      std::regex_search(run.out, std::regex(R"re(damage: table 't' index 'ById': Record \(\d+, 4\) )re")))
      << run.out;
  run = RunTool({"verify", path, "--json"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_NE(run.out.find("\"structure\": \"table 't' index 'ById'\", \"code\": 30971"), std::string::npos)
      << run.out;
}

// Built in Danish order ("aa" after "z"): a warning in the default
// collation, nothing in the collation it was written with.
TEST_F(VerifyIndexTest, AnotherCollationIsAWarningLine) {
  MakeSample("da");
  ToolRun run = RunTool({"verify", path});
  ASSERT_EQ(run.status, kExitOk) << run.err << run.out;
  EXPECT_TRUE(std::regex_search(
      run.out,
      std::regex(R"re(\nwarning: page \d+: table 't' index 'ByName': Index keys from page \d+ on are in )re"
                 R"re(another text order [^\n]* - Native error: 30974\n)re")))
      << run.out;
  EXPECT_NE(run.out.find(": sound\n"), std::string::npos) << run.out;
  run = RunTool({"verify", path, "--collation", "da"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace mvrdb
