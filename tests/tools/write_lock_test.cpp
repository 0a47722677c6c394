// Every mvrdb command that changes a table takes the table's write lock
// before it reads the table state and keeps it until after the commit:
// while another process holds a lock on the table, the command waits and
// writes nothing; once the lock is given back it goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/disk/database_catalog.h"
#include "engine/disk/table_lock_manager.h"
#include "engine/disk/table_locks_file.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_test_support.h"

namespace mvrdb {
namespace {

using testing::RunTool;
using testing::ToolRun;

constexpr std::uint8_t kSharedLock = 1;  // what readers take to navigate

// Starts the mvrdb program with `args`, its output discarded.
pid_t StartTool(const std::vector<std::string>& args) {
  const std::string tool = std::string(MVR_BINARY_DIR) + "/bin/mvrdb";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// Whether `child` is still running after a second (it exits in
// milliseconds when nothing holds it back).
bool StillRunningAfterASecond(pid_t child) {
  for (int i = 0; i < 20; ++i) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

struct LockCase {
  const char* name;
  std::vector<std::string> args;  // FILE goes at `at`; LINES is a file of one record (id 3)
  std::size_t at;
  const char* after;  // what dump --index ById prints of ids afterwards
};

class WriteLockTest : public testing::TableDatabaseTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(WriteLockTest, TheCommandWaitsForAnotherProcesssLock) {
  ASSERT_EQ(testing::CreateFromSchema(path, R"({"table": "t", "fields": [{"name": "id", "type": "INTEGER"},
      {"name": "name", "type": "STRING", "size": 20}],
      "indexes": [{"name": "ById", "columns": [{"field": "id"}]},
                  {"name": "ByName", "columns": [{"field": "name"}]}]})")
                .status,
            kExitOk);
  ASSERT_EQ(
      RunTool({"import", path, "t"}, "{\"id\": 1, \"name\": \"a\"}\n{\"id\": 2, \"name\": \"b\"}\n").status,
      kExitOk);
  const std::string before = RunTool({"dump", path, "t"}).out;

  const std::string lines = (std::filesystem::path(path).parent_path() / "more.jsonl").string();
  std::ofstream(lines) << "{\"id\": 3, \"name\": \"c\"}\n";
  std::vector<std::string> args = GetParam().args;
  args.insert(args.begin() + static_cast<std::ptrdiff_t>(GetParam().at), path);
  for (std::string& arg : args) {
    if (arg == "LINES") arg = lines;
  }
  pid_t child = -1;
  {
    mvr::DatabaseCatalog catalog(path, {}, false, true);
    ASSERT_TRUE(catalog.PageManager().MultiUser());
    const std::int32_t slot = catalog.Sessions().ConnectSession();
    mvr::TMVRDatabaseTableLockManager locks(catalog.Sessions().Connections(), catalog.PageManager());
    mvr::TMVRTableLocksFile file(catalog.PageManager());
    file.Open(catalog.Tables().GetTableInfo("t").locks_start_page_no);
    ASSERT_TRUE(locks.SetTableLock(slot, kSharedLock, false, false, 10, 10, file));

    child = StartTool(args);
    ASSERT_GT(child, 0);
    const bool waited = StillRunningAfterASecond(child);
    EXPECT_TRUE(waited) << args[0] << " did not wait for the lock";
    EXPECT_EQ(RunTool({"dump", path, "t"}).out, before) << "written under another process's lock";
    locks.ReleaseTableLock(slot, kSharedLock, false, file);
    catalog.Sessions().DisconnectSession(slot);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[0] << " failed once the lock was free";
  ToolRun dump = RunTool({"dump", path, "t", "--index", "ById"});
  ASSERT_EQ(dump.status, kExitOk) << dump.err;
  EXPECT_EQ(dump.out, GetParam().after);
  EXPECT_EQ(RunTool({"verify", path}).status, kExitOk);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WriteLockTest,
    ::testing::Values(
        LockCase{
            "Import",
            {"import", "t", "--input", "LINES"},
            1,
            "{\"id\": 1, \"name\": \"a\"}\n{\"id\": 2, \"name\": \"b\"}\n{\"id\": 3, \"name\": \"c\"}\n"},
        LockCase{"Delete", {"delete", "t", "--where", "id = 1"}, 1, "{\"id\": 2, \"name\": \"b\"}\n"},
        LockCase{"Update",
                 {"update", "t", "--set", "name='c'", "--where", "id = 2"},
                 1,
                 "{\"id\": 1, \"name\": \"a\"}\n{\"id\": 2, \"name\": \"c\"}\n"},
        LockCase{"IndexAdd",
                 {"index", "add", "t", "ByBoth", "--fields", "name;id"},
                 2,
                 "{\"id\": 1, \"name\": \"a\"}\n{\"id\": 2, \"name\": \"b\"}\n"},
        LockCase{"IndexDrop",
                 {"index", "drop", "t", "ByName"},
                 2,
                 "{\"id\": 1, \"name\": \"a\"}\n{\"id\": 2, \"name\": \"b\"}\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mvrdb
