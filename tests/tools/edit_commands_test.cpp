// mvrdb delete and update: the records a filter selects change in one
// commit; a failure, before or inside that commit, leaves the file as it
// was, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/common/project_errors.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_test_support.h"

namespace mvrdb {
namespace {

using testing::FileBytes;
using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;

// dump prints one record per line, so the number of newlines is the number of records.
std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class EditCommandTest : public testing::TableDatabaseTest {
 protected:
  // "people": n INTEGER 0..count-1, name STRING(20) 'p<n>', score FLOAT n / 2,
  // tag STRING(8) NULL for odd n.
  void MakePeople(std::int32_t count) {
    // The catalog and the builder are local, so both are gone before a test runs the tool on the
    // file. The builder works on the catalog and is declared after it, so it is destroyed first.
    CreateDatabase();
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "people", [](mvr::TMVRTableMetadata& m) {
      m.Fields.AddField("n", 7);
      m.Fields.AddField("name", 2, 20);
      m.Fields.AddField("score", 21);
      m.Fields.AddField("tag", 2, 8);
    });
    for (std::int32_t i = 0; i < count; ++i) {
      table.Begin();
      table.Set<std::int32_t>(0, i);
      table.SetText(1, "p" + std::to_string(i));
      // Halves are exact in binary, so dump can print them as plain text such as 0.5.
      table.Set<double>(2, i / 2.0);
      // An odd row leaves the field unset. Begin must not carry over "even" from the row before,
      // as the tests rely on NULL there.
      if (i % 2 == 0) table.SetText(3, "even");
      table.Insert();
    }
  }
};

// AND binds tighter than OR, so the first filter takes the 100 records from 100 to 199 and also
// p7, which makes 101. The table name matches in any case. In LIKE, the underscore stands for
// exactly one character, so 'p29_' takes p290 to p299 but not p29.
TEST_F(EditCommandTest, DeleteRemovesTheSelectedRecordsAndPrintsTheCount) {
  MakePeople(300);
  ToolRun run = RunTool({"delete", path, "PEOPLE", "--where", "n >= 100 AND n < 200 OR name = 'p7'"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "101 records deleted\n");
  run = RunTool({"delete", path, "people", "--where", "name LIKE 'p29_'"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "10 records deleted\n");
  run = RunTool({"delete", path, "people", "--where", "n = 289"});
  EXPECT_EQ(run.out, "1 record deleted\n");
  run = RunTool({"dump", path, "people"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // 300 records less 101, 10 and 1 leave 188.
  EXPECT_EQ(Lines(run.out), 188u);
  // The comma after the number keeps "n": 7 from matching 70 or 71. Below, 288 must still be there
  // while its neighbour 289 is gone.
  EXPECT_EQ(run.out.find("\"n\": 7,"), std::string::npos);
  EXPECT_EQ(run.out.find("\"n\": 150,"), std::string::npos);
  EXPECT_NE(run.out.find("\"n\": 288,"), std::string::npos);
  EXPECT_EQ(run.out.find("\"n\": 289,"), std::string::npos);
  EXPECT_EQ(run.out.find("\"n\": 295,"), std::string::npos);
  run = RunTool({"verify", path});
  EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
  // Nothing selected: nothing changes, and the count says so.
  const std::vector<char> before = FileBytes(path);
  run = RunTool({"delete", path, "people", "--where", "n < 0"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "0 records deleted\n");
  EXPECT_EQ(FileBytes(path), before);
}

TEST_F(EditCommandTest, UpdateSetsEveryGivenFieldOfTheSelectedRecords) {
  MakePeople(40);
  // The options show three spellings: a doubled quote inside a text, spaces around the equals sign
  // with the field name in capitals, and --set=tag=NULL, where the second equals sign separates
  // field and value. The filter tests tag, which the same update sets to NULL. It selects the even
  // n below 10 (0, 2, 4, 6, 8), hence 5 records.
  ToolRun run = RunTool({"update", path, "people", "--set", "name='it''s'", "--set", "SCORE = -1.5",
                         "--set=tag=NULL", "--where", "tag IS NOT NULL AND n < 10"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "5 records updated\n");
  run = RunTool({"dump", path, "people", "--limit", "3"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // Record 1 lies between two changed ones and keeps its values; its tag was NULL from the start.
  // The update does not move records in the dump.
  EXPECT_EQ(run.out,
            "{\"n\": 0, \"name\": \"it's\", \"score\": -1.5, \"tag\": null}\n"
            "{\"n\": 1, \"name\": \"p1\", \"score\": 0.5, \"tag\": null}\n"
            "{\"n\": 2, \"name\": \"it's\", \"score\": -1.5, \"tag\": null}\n");
  run = RunTool({"verify", path});
  EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
}

TEST_F(EditCommandTest, FailuresLeaveTheFileByteIdentical) {
  MakePeople(50);
  // Taken once and compared after every case, so all commands start from the same bytes.
  const std::vector<char> before = FileBytes(path);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::int32_t code;  // 0: a usage error without a native code
  };
  // A value of the wrong type or an unknown field in --set is a usage error, while a value of the
  // right type that does not fit fails later: 4294967296 is 2^32, too large for a 32-bit INTEGER,
  // and the long name has 26 characters for a field of 20.
  const std::vector<Case> cases = {
      {{"delete", path, "people", "--where", "n = "}, kExitFailure, mvr::project_errors::kFilterSyntax},
      {{"delete", path, "people", "--where", "nope = 1"}, kExitFailure, mvr::project_errors::kFilterSyntax},
      {{"delete", path, "people"}, kExitUsage, 0},
      {{"update", path, "people", "--where", "n = 1"}, kExitUsage, 0},
      {{"update", path, "people", "--set", "n='x'", "--where", "n = 1"}, kExitUsage, 0},
      {{"update", path, "people", "--set", "nope=1", "--where", "n = 1"}, kExitUsage, 0},
      {{"delete", path, "nobody", "--where", "n = 1"}, kExitFailure, 30396},
      // Refused inside the commit, at the first record it changes: every
      // change before it goes with the rollback.
      {{"update", path, "people", "--set", "n=4294967296", "--where", "n >= 0"},
       kExitFailure,
       mvr::project_errors::kFilterSyntax},
      {{"update", path, "people", "--set", "name='a name of more than twenty'", "--where", "n > 10"},
       kExitFailure,
       mvr::project_errors::kFilterSyntax},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[4] << ": " << run.err;
    if (c.code != 0) {
      EXPECT_EQ(NativeCodeIn(run.err), c.code) << run.err;
    }
    EXPECT_EQ(FileBytes(path), before) << c.args[4];
  }
}

TEST_F(EditCommandTest, HelpNamesTheOptions) {
  // Both commands take a filter, so both help texts must explain it. Only update has --set, which
  // is why that is checked after the loop.
  for (const char* command : {"delete", "update"}) {
    ToolRun run = RunTool({command, "--help"});
    EXPECT_EQ(run.status, kExitOk);
    EXPECT_NE(run.out.find("--where EXPR"), std::string::npos) << command;
    EXPECT_NE(run.out.find("IS NULL"), std::string::npos) << command;
  }
  EXPECT_NE(RunTool({"update", "--help"}).out.find("--set FIELD=VALUE"), std::string::npos);
}

}  // namespace
}  // namespace mvrdb
