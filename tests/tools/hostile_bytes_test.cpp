// Bytes of a hostile file never reach the terminal raw: not in a failure's
// message, not in the names the commands print.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tools/table_fixture.h"

namespace mvrdb {
namespace {

using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;

const char kTitleAndClear[] = "\x1b]0;owned\x07\x1b[2J";

bool HasRawControlByte(const std::string& text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
  }
  return false;
}

class HostileBytesTest : public testing::TableDatabaseTest {
 protected:
  void WriteFile(const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
};

// Every command that opens the file shows the whole 10470 message, with the
// found bytes escaped, and fails as before.
TEST_F(HostileBytesTest, NotADatabaseMessageIsCompleteAndEscaped) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string found;
  };
  const Case cases[] = {
      {"terminal escapes", kTitleAndClear, "\\x1b]0;owned\\x07\\x1b[2J\\x00\\x00"},
      {"empty file", "", "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"info"}, {"tables"}, {"verify"}, {"schema", "t"}, {"dump", "t"}, {"extract", "t", "f", "-o", "-"},
  };
  for (const auto& c : cases) {
    WriteFile(c.bytes);
    for (std::vector<std::string> args : commands) {
      args.insert(args.begin() + 1, path);
      ToolRun run = RunTool(args);
      EXPECT_EQ(run.status, kExitFailure) << c.what << " " << args[0];
      EXPECT_EQ(run.err, "Invalid file format. Found signature: '" + c.found +
                             "', expected: 'MOLVENARDATABASE' - Native error: 10470\n")
          << c.what << " " << args[0];
    }
  }
}

// A table and a field whose names hold terminal escapes.
TEST_F(HostileBytesTest, NamesWithControlBytesArePrintedEscaped) {
  const std::string table_name = std::string("t") + kTitleAndClear;
  CreateDatabase();
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, table_name,
                       [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("f\x1b[2J\x9b", 7); });
    table.Begin();
    table.Set<std::int32_t>(0, 1);
    table.Insert();
  }
  const std::string shown = "t\\x1b]0;owned\\x07\\x1b[2J";
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a part of the output
  };
  const Case cases[] = {
      {{"tables", path}, shown + "\n"},
      {{"info", path}, "\n  " + shown + "  id "},
      {{"verify", path}, shown + ": 1 records on "},
      {{"schema", path, table_name}, "Table " + shown + " (id "},
      {{"schema", path, table_name}, "\n  f\\x1b[2J\\x9b  "},
      {{"schema", path, table_name, "--json"}, "\"name\": \"f\\u001b[2J\\u009b\""},
      {{"dump", path, table_name}, "{\"f\\u001b[2J\\u009b\": 1}\n"},
  };
  for (const auto& c : cases) {
    ToolRun run = RunTool(c.args);
    ASSERT_EQ(run.status, kExitOk) << c.args[0] << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args[0] << ": " << run.out;
    EXPECT_FALSE(HasRawControlByte(run.out)) << c.args[0] << ": " << run.out;
  }
}

}  // namespace
}  // namespace mvrdb
