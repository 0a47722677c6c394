/*
 * Builds a small table with two indexes through the engine and checks what mvrdb dump and schema
 * print about it. Every test first writes its rows to the fixture's path and then runs the tool on
 * that file, so the expected id lists refer to the rows of MakeSample. The combined cases fix how
 * the options work together: order and range come first, then the filter, and offset, limit and
 * record number count what is left. Refused options are told apart by exit status and, for
 * failures, by native code.
 */
#include <gtest/gtest.h>

#include <regex>

#include "engine/common/project_errors.h"
#include "tests/engine/disk/indexed_table_file.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_run.h"
#include "tests/tools/tool_test_support.h"

namespace mvrdb {
namespace {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::ToolRun;

// Table "t" (id INTEGER, name STRING(30)) with "ByName" (name, cut at 20
// characters) and "ByIdDesc" (id descending); trees of two levels.
class DumpIndexTest : public testing::TableDatabaseTest {
 protected:
  // The lambda holds rows by reference, which is enough because it is used during this call. An
  // empty list makes a table that has both indexes but no records.
  void Make(const std::vector<std::pair<std::int32_t, std::string>>& rows) {
    mvr::TMVRFieldDefs fields;
    fields.AddField("id", 7);
    fields.AddField("name", 2, 30);
    mvr::testing::MakeIndexedTableFile(
        path, "t", fields, [&](mvr::TMVRDiskTable& table) { testing::InsertIdNameRows(table, rows); },
        {{"ByName", {{"name"}}}, {"ByIdDesc", {{"id", true}}}});
  }
  // The names are picked for their order: "pear" occurs twice, "Apple" and "apple" differ only in
  // case, and rows 4 and 6 share their first 20 characters and differ in the 21st.
  void MakeSample() {
    Make({{1, "pear"},
          {2, "Apple"},
          {3, "fig"},
          {4, "abcdefghijklmnopqrst1"},
          {5, "apple"},
          {6, "abcdefghijklmnopqrst0"},
          {7, "pear"}});
  }
};

TEST_F(DumpIndexTest, OrderOffsetLimitAndRecordNumberFollowTheIndex) {
  MakeSample();
  struct Case {
    std::vector<std::string> options;
    std::vector<int> ids;
  };
  // In ByName, row 6 ("...0") precedes row 4 ("...1") although their first 20 characters are
  // equal, so the rest of the value counts. The equal "pear" rows stay in the order 1, 7, and
  // --reverse mirrors that to 7, 1. --offset counts after reversing: 7, 1, 3 with offset 1 and
  // limit 2 gives 1, 3. --recno counts from 1, and 99 of 7 ends at the last record.
  const Case cases[] = {
      {{}, {1, 2, 3, 4, 5, 6, 7}},
      {{"--index", "ByName"}, {6, 4, 5, 2, 3, 1, 7}},
      {{"--index", "byname", "--reverse"}, {7, 1, 3, 2, 5, 4, 6}},
      {{"--index", "ByIdDesc"}, {7, 6, 5, 4, 3, 2, 1}},
      {{"--reverse"}, {7, 6, 5, 4, 3, 2, 1}},
      {{"--index", "ByName", "--offset", "2", "--limit", "3"}, {5, 2, 3}},
      {{"--index", "ByName", "--reverse", "--offset", "1", "--limit", "2"}, {1, 3}},
      {{"--index", "ByName", "--recno", "2"}, {4}},
      {{"--index", "ByName", "--recno", "99"}, {7}},
      {{"--recno", "3"}, {3}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"dump", path, "t"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(testing::DumpedIds(run.out), c.ids) << ::testing::PrintToString(c.options);
  }
}

// The descending index puts id 7 first. It was the seventh row inserted and the second number of
// its _rid is 6, while the first number may be anything.
TEST_F(DumpIndexTest, RowIdComesFirst) {
  MakeSample();
  ToolRun run = RunTool({"dump", path, "t", "--rowid", "--index", "ByIdDesc", "--limit", "1"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(
      std::regex_match(run.out, std::regex(R"re(\{"_rid": \[\d+, 6\], "id": 7, "name": "pear"\}\n)re")))
      << run.out;
}

TEST_F(DumpIndexTest, UnknownIndexAndEmptyTable) {
  MakeSample();
  ToolRun run = RunTool({"dump", path, "t", "--index", "nope"});
  EXPECT_NE(run.status, kExitOk);
  EXPECT_EQ(NativeCodeIn(run.err), mvr::project_errors::kIndexNameNotFound);
  // The sample file goes first, so that Make writes the empty table to a fresh file.
  std::filesystem::remove(path);
  Make({});
  // In an empty table there is no last record to stop at, so a record number prints nothing and
  // still succeeds.
  run = RunTool({"dump", path, "t", "--index", "ByName", "--recno", "1"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "");
  run = RunTool({"dump", path, "t", "--index", "ByName", "--reverse"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "");
}

// The root page may be any number, but the depth must be exactly 2 in both the text and the JSON
// form.
TEST_F(DumpIndexTest, SchemaListsRootAndDepth) {
  MakeSample();
  ToolRun run = RunTool({"schema", path, "t"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"re(ByName  \(name\)  root \d+  depth 2)re")))
      << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"re(ByIdDesc  \(id DESC\)  root \d+  depth 2)re")));
  run = RunTool({"schema", path, "t", "--json"});
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"re("root_page": \d+, "depth": 2)re"))) << run.out;
}

TEST_F(DumpIndexTest, WhereAndRangeSelectTheRecords) {
  MakeSample();
  struct Case {
    std::vector<std::string> options;
    std::vector<int> ids;
  };
  // Both ends of a range are included: 'apple'..'fig' gives 5, 2, 3. An end left out is open. The
  // filter runs inside the range: 'a'..'g' gives 6, 4, 5, 2, 3, without id 5 that is 6, 4, 2, 3,
  // and --recno 3 then picks 2.
  const Case cases[] = {
      {{"--where", "id > 4"}, {5, 6, 7}},
      {{"--where", "name LIKE 'ab%' OR name = 'fig'"}, {3, 4, 6}},
      {{"--where", "NOT (id <= 2 OR id >= 6)", "--reverse"}, {5, 4, 3}},
      {{"--where", "id > 2", "--recno", "2"}, {4}},
      {{"--where", "id > 1", "--offset", "1", "--limit", "2"}, {3, 4}},
      {{"--index", "ByName", "--range", "'apple'..'fig'"}, {5, 2, 3}},
      {{"--index", "ByName", "--range", "'pear'.."}, {1, 7}},
      {{"--index", "ByName", "--range", "..'b'"}, {6, 4, 5, 2}},
      {{"--index", "ByName", "--range", "..'b'", "--reverse"}, {2, 5, 4, 6}},
      {{"--index", "ByName", "--range", "'x'..'z'"}, {}},
      // Ends in the index's own order: a descending column starts high.
      {{"--index", "ByIdDesc", "--range", "5..2"}, {5, 4, 3, 2}},
      {{"--index", "ByName", "--range", "'a'..'g'", "--where", "id <> 5"}, {6, 4, 2, 3}},
      {{"--index", "ByName", "--range", "'a'..'g'", "--where", "id <> 5", "--recno", "3"}, {2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"dump", path, "t"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(testing::DumpedIds(run.out), c.ids) << c.options.back();
  }
  struct Bad {
    std::vector<std::string> options;
    int status;
    int code;
  };
  // A range without an index, without ".." or with an unclosed quote is a usage error. A bad
  // filter, or numbers as the range of a text index, fails with a native code.
  const Bad bad[] = {
      {{"--range", "1..2"}, kExitUsage, 0},
      {{"--index", "ByName", "--range", "'a'"}, kExitUsage, 0},
      {{"--index", "ByName", "--range", "'a..'b'"}, kExitUsage, 0},
      {{"--where", "id = "}, kExitFailure, mvr::project_errors::kFilterSyntax},
      {{"--where", "nope = 1"}, kExitFailure, mvr::project_errors::kFilterSyntax},
      {{"--index", "ByName", "--range", "1..2"}, kExitFailure, mvr::project_errors::kFilterSyntax},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"dump", path, "t"};
    args.insert(args.end(), b.options.begin(), b.options.end());
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, b.status) << b.options.back() << ": " << run.err;
    // Code 0 marks the usage errors, for which only the exit status is checked.
    if (b.code != 0) {
      EXPECT_EQ(NativeCodeIn(run.err), b.code) << run.err;
    }
  }
}

}  // namespace
}  // namespace mvrdb
