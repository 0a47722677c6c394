// mvrdb index add / drop: indexes made and filled from the records, usage
// errors, and refusals that leave the file as it was.
#include <gtest/gtest.h>

#include "engine/common/project_errors.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/index_verify.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_run.h"

namespace mvrdb {
namespace {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;

class IndexCommandTest : public testing::TableDatabaseTest {
 protected:
  // Table "people" (id INTEGER, name STRING(30)) of 300 records whose names
  // repeat in two spellings of case.
  void SetUp() override {
    TableDatabaseTest::SetUp();
    CreateDatabase({}, 1024);
    auto catalog = OpenForWriting();
    TableBuilder t(*catalog, "people", [](mvr::TMVRTableMetadata& m) {
      m.Fields.AddField("id", 7);
      m.Fields.AddField("name", 2, 30);
    });
    for (std::int32_t n = 0; n < 300; ++n) {
      t.Begin();
      t.Set<std::int32_t>(0, (n * 113) % 300);
      t.SetText(1, (n % 2 ? "Person number " : "PERSON NUMBER ") + std::to_string(n % 150));
      t.Insert();
    }
  }
  std::unique_ptr<mvr::TMVRDiskTable> Open(mvr::DatabaseCatalog& catalog) {
    return mvr::TMVRDiskTable::Open(catalog, "people", 0);
  }
};

TEST_F(IndexCommandTest, AddsFilledIndexesAndDropsThem) {
  auto added = RunTool({"index", "add", path, "PEOPLE", "ById", "--fields", "ID", "--unique"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "added index ById to people (300 records)\n");
  added = RunTool({"index", "add", path, "people", "ByName", "--fields", " name DESC ; id ",
                   "--case-insensitive", "Name"});
  ASSERT_EQ(added.status, 0) << added.err;
  {
    mvr::DatabaseCatalog catalog(path, {}, false);
    auto table = Open(catalog);
    ASSERT_EQ(table->IndexDefs().Count(), 2);
    const mvr::TMVRIndexDef& by_name = table->IndexDefs().GetIndexDef(1);
    EXPECT_TRUE(table->IndexDefs().GetIndexDef(0).Unique);
    EXPECT_FALSE(by_name.Unique);
    ASSERT_EQ(by_name.ColumnCount(), 2);
    EXPECT_EQ(by_name.Columns(0), (mvr::TMVRIndexColumn{"name", true, true}));
    EXPECT_EQ(by_name.Columns(1), (mvr::TMVRIndexColumn{"id", false, false}));
    mvr::testing::VerifyAllIndexes(*table);
  }
  const auto dropped = RunTool({"index", "drop", path, "people", "byname"});
  ASSERT_EQ(dropped.status, 0) << dropped.err;
  EXPECT_EQ(dropped.out, "dropped index ByName of people\n");
  mvr::DatabaseCatalog catalog(path, {}, true);
  EXPECT_EQ(Open(catalog)->IndexDefs().Count(), 1);
  const auto verified = RunTool({"verify", path});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

TEST_F(IndexCommandTest, RefusalsLeaveTheFileAsItWas) {
  ASSERT_EQ(RunTool({"index", "add", path, "people", "ById", "--fields", "id"}).status, 0);
  const auto before = mvr::testing::ReadAll(path);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    int code;  // 0: a usage error
  };
  const std::vector<Case> cases = {
      {"names repeat",
       {"index", "add", path, "people", "U", "--fields", "name", "--unique", "--case-insensitive", "name"},
       1,
       30320},
      {"name taken",
       {"index", "add", path, "people", "byid", "--fields", "name"},
       1,
       mvr::project_errors::kIndexNameTaken},
      {"no such field", {"index", "add", path, "people", "X", "--fields", "born"}, 1, 20043},
      {"no such index", {"index", "drop", path, "people", "Nothing"}, 1, 20018},
      {"no such table", {"index", "drop", path, "pets", "ById"}, 1, 30396},
      {"no --fields", {"index", "add", path, "people", "X"}, 2, 0},
      {"empty column", {"index", "add", path, "people", "X", "--fields", "id;;name"}, 2, 0},
      {"case option off the columns",
       {"index", "add", path, "people", "X", "--fields", "id", "--case-insensitive", "name"},
       2,
       0},
      {"unknown action", {"index", "rename", path, "people", "X"}, 2, 0},
      {"column options on drop", {"index", "drop", path, "people", "ById", "--unique"}, 2, 0},
  };
  for (const Case& c : cases) {
    const auto run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << c.what << ": " << run.err;
    if (c.code != 0) {
      EXPECT_EQ(NativeCodeIn(run.err), c.code) << c.what << ": " << run.err;
    }
    EXPECT_EQ(mvr::testing::ReadAll(path), before) << c.what;
  }
}

// A build shows its progress once it has run for the delay (none here),
// on a terminal only; a refused build still ends its line.
TEST_F(IndexCommandTest, ABuildShowsItsProgressOnATerminalOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool err_is_terminal;
    int status;
    std::string bar_end;  // how the last drawing of the bar ends; none: no bar
  };
  const std::vector<Case> cases = {
      {"terminal", {"index", "add", path, "people", "A", "--fields", "name"}, true, 0, "] 100%\n"},
      {"redirected", {"index", "add", path, "people", "B", "--fields", "name"}, false, 0, ""},
      {"refused", {"index", "add", path, "people", "C", "--fields", "name", "--unique"}, true, 1, "%\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in;
    std::ostringstream out, err;
    CommandIo io{in, out, err, true, false, c.err_is_terminal, std::chrono::milliseconds(0)};
    EXPECT_EQ(RunMvrdb(c.args, io), c.status) << err.str();
    const std::string drawn = err.str();
    if (c.bar_end.empty()) {
      EXPECT_EQ(drawn, "");
      continue;
    }
    EXPECT_EQ(drawn.substr(0, 2), "\r[") << drawn;
    const std::size_t end = drawn.find('\n');
    ASSERT_NE(end, std::string::npos) << drawn;
    EXPECT_EQ(drawn.substr(end + 1 - c.bar_end.size(), c.bar_end.size()), c.bar_end) << drawn;
  }
}

}  // namespace
}  // namespace mvrdb
