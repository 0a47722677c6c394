#include <gtest/gtest.h>

#include <cstdlib>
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
  EXPECT_EQ(version.out.rfind("mvrdb ", 0), 0u);
  EXPECT_EQ(RunTool({}).status, kExitUsage);
  EXPECT_EQ(RunTool({"no-such-command"}).status, kExitUsage);
}

TEST(MvrdbCliTest, BinaryPrintsHelp) {
  std::string command = std::string(MVR_BINARY_DIR) + "/bin/mvrdb --help > /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace mvrdb
