#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "tests/tools/tool_run.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

using testing::RunTool;
using Run = testing::ToolRun;

TEST(MvrdbCliTest, HelpVersionAndUsage) {
  auto help = RunTool({"--help"});
  EXPECT_EQ(help.status, kExitOk);
  EXPECT_NE(help.out.find("Usage: mvrdb COMMAND"), std::string::npos);
  auto version = RunTool({"--version"});
  EXPECT_EQ(version.status, kExitOk);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(version.out.rfind("mvrdb ", 0), 0u);
  EXPECT_EQ(RunTool({}).status, kExitUsage);
  EXPECT_EQ(RunTool({"no-such-command"}).status, kExitUsage);
}

TEST(MvrdbCliTest, HelpCommandIsTheCommandsHelp) {
  for (const auto& command : AllCommands()) {
    SCOPED_TRACE(command.name);
    auto help = RunTool({"help", command.name});
    EXPECT_EQ(help.status, kExitOk);
    EXPECT_EQ(help.out, RunTool({command.name, "--help"}).out);
    EXPECT_EQ(help.out, command.usage);
  }
  auto unknown = RunTool({"help", "no-such-command"});
  EXPECT_EQ(unknown.status, kExitUsage);
  EXPECT_EQ(unknown.err.rfind("mvrdb: unknown command 'no-such-command'\n", 0), 0u);
}

// A command that takes a password says in its help where it takes it from.
TEST(MvrdbCliTest, EveryPasswordCommandsHelpListsThePasswordOptions) {
  const std::set<std::string> takes_password = {"cipher", "info",    "tables", "schema", "dump",  "verify",
                                                "pack",   "extract", "repair", "create", "import",
                                                "delete", "update", "index"};
  std::set<std::string> seen;
  for (const auto& command : AllCommands()) {
    const std::string help = RunTool({command.name, "--help"}).out;
    const bool lists = help.find("  --password-env VAR") != std::string::npos &&
                       help.find("  --password-file FILE") != std::string::npos;
    EXPECT_EQ(lists, takes_password.count(command.name) == 1) << command.name;
    // The synopsis names them too, and only where they are listed.
    EXPECT_EQ(help.find("[password options]") != std::string::npos, lists) << command.name;
    seen.insert(command.name);
  }
  for (const auto& name : takes_password) EXPECT_EQ(seen.count(name), 1u) << name;
}

TEST(MvrdbCliTest, BinaryPrintsHelp) {
  std::string command = std::string(MVR_BINARY_DIR) + "/bin/mvrdb --help > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace mvrdb
