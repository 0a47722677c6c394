/*
 * Checks the tables subcommand by building a database in a scratch directory and running the tool
 * on it in-process. The fixture's AddTable opens the catalog, commits and closes it within the
 * call, so the file is closed again before RunTool reads it. The tests compare the exit status,
 * the exact listing and the native error code taken from the message.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "tests/tools/table_fixture.h"

namespace mvrdb {
namespace {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::ToolRun;

class TablesCommandTest : public testing::TableDatabaseTest {};

TEST_F(TablesCommandTest, OneNamePerLineInCreationOrder) {
  CreateDatabase();
  mvr::TMVRTableMetadata empty;
  // The names are in neither ascending nor descending order, so a sorted listing would fail here.
  AddTable("zeta", empty);
  AddTable("Alpha beta", empty);
  AddTable("baby", empty);
  ToolRun run = RunTool({"tables", path});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "zeta\nAlpha beta\nbaby\n");
}

TEST_F(TablesCommandTest, EmptyListPrintsNothing) {
  CreateDatabase();
  ToolRun run = RunTool({"tables", path});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(TablesCommandTest, EncryptedFileTakesThePasswordOptions) {
  CreateDatabase({"tables pw", 5});
  mvr::TMVRTableMetadata empty;
  AddTable("baby", empty);
  setenv("MVR_TABLES_TEST_PW", "tables pw", 1);
  ToolRun run = RunTool({"tables", path, "--password-env", "MVR_TABLES_TEST_PW"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "baby\n");
  // The third argument 1 overwrites the variable, so this run differs from the first only in its
  // password.
  setenv("MVR_TABLES_TEST_PW", "wrong", 1);
  run = RunTool({"tables", path, "--password-env", "MVR_TABLES_TEST_PW"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 30445) << run.err;
  unsetenv("MVR_TABLES_TEST_PW");
}

TEST_F(TablesCommandTest, UsageAndMissingFile) {
  EXPECT_EQ(RunTool({"tables"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"tables", "a", "b"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"tables", "--help"}).status, kExitOk);
  ToolRun missing = RunTool({"tables", path + ".none"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(missing.err), 30364) << missing.err;
}

}  // namespace
}  // namespace mvrdb
