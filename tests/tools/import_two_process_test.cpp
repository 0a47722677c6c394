// Two real processes on one file: `mvrdb import` inserts thousands of
// records into a table while this process reads the table again and again
// through the multi-user road (shared table locks, state reloaded under
// them). A reader never sees part of the import: each walk it completes
// shows the table before the import or after it, in order, and a walk that
// the import's lock cuts short shows a prefix of one of them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/table_lock_manager.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_run.h"
#include "tests/tools/tool_test_support.h"

namespace mvrdb::testing {
namespace {

constexpr int kBefore = 100;  // records in the table before the import
constexpr int kImported = 4000;

// The order the reader walks in: natural order, or that of an index on the
// text column (whose values sort as their numbers do).
struct ReaderOrder {
  const char* name;
  bool by_index;
};

std::string Text(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "r%06d", n);
  return text;
}

std::string Lines(int from, int to) {
  std::string lines;
  for (int n = from; n < to; ++n) lines += "{\"n\": " + std::to_string(n) + ", \"s\": \"" + Text(n) + "\"}\n";
  return lines;
}

// What one walk saw: the n of each record (-1 where the text disagreed) and
// the result that ended it.
struct Walk {
  std::vector<int> values;
  mvr::TMVRGetResult end = mvr::TMVRGetResult::kNone;
};

Walk WalkTable(mvr::TMVRDiskTable& table, std::int32_t session, std::int32_t index_id) {
  Walk walk;
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  mvr::TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  request.IndexID = index_id;
  for (table.GetRecord(session, request); request.Result == mvr::TMVRGetResult::kDelivered;
       table.GetRecord(session, request)) {
    std::int32_t n = -1;
    char text[32] = {};
    mvr::TMVRBaseFieldManager::ReadRecordField(0, table.FieldDefs(), &n, record);
    mvr::TMVRBaseFieldManager::ReadRecordField(1, table.FieldDefs(), text, record);
    walk.values.push_back(Text(n) == text ? n : -1);
  }
  walk.end = request.Result;
  return walk;
}

// True when `values` are 0, 1, 2, ... (a prefix of both table states).
bool CountsUp(const std::vector<int>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] != static_cast<int>(i)) return false;
  }
  return true;
}

pid_t StartImport(const std::string& file, const std::string& input) {
  const std::string tool = std::string(MVR_BINARY_DIR) + "/bin/mvrdb";
  pid_t child = fork();
  if (child == 0) {
    execl(tool.c_str(), tool.c_str(), "import", file.c_str(), "t", "--input", input.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

class ImportWhileReadingTest : public TableDatabaseTest, public ::testing::WithParamInterface<ReaderOrder> {};

TEST_P(ImportWhileReadingTest, TheReaderSeesTheTableBeforeOrAfterTheImport) {
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::string schema = R"({"table": "t", "fields": [{"name": "n", "type": "INTEGER"},
                          {"name": "s", "type": "STRING", "size": 30}])";
  if (GetParam().by_index) {
    schema += R"(, "indexes": [{"name": "ByS", "columns": [{"field": "s"}]}])";
  }
  ToolRun created = CreateFromSchema(path, schema + "}");
  if (GetParam().by_index && NativeCodeIn(created.err) == 30994) {
    GTEST_SKIP() << "tables with indexes are not written yet (30994)";
  }
  ASSERT_EQ(created.status, 0) << created.err;
  ASSERT_EQ(RunTool({"import", path, "t"}, Lines(0, kBefore)).status, 0);
  std::ofstream((dir / "more.jsonl").string()) << Lines(kBefore, kBefore + kImported);

  mvr::DatabaseCatalog catalog(path, {}, false, true);
  ASSERT_TRUE(catalog.PageManager().MultiUser());
  const std::int32_t session = catalog.Sessions().ConnectSession();
  mvr::TMVRDatabaseTableLockManager locks(catalog.Sessions().Connections(), catalog.PageManager());
  auto table = mvr::TMVRDiskTable::Open(catalog, "t", session);
  table->SetTableLockManager(&locks);
  // A walk that meets the import's lock ends at once instead of waiting.
  table->SetNavigationLockRetry(2, 2);
  const std::int32_t index_id = GetParam().by_index ? table->IndexDefs().GetIndexDef(0).ObjectID() : -1;

  const pid_t child = StartImport(path, (dir / "more.jsonl").string());
  ASSERT_GT(child, 0);
  int status = 0;
  int walks = 0, before = 0, after = 0, cut = 0;
  for (;;) {
    const bool done = waitpid(child, &status, WNOHANG) == child;
    const Walk walk = WalkTable(*table, session, index_id);
    ++walks;
    ASSERT_TRUE(CountsUp(walk.values)) << "walk " << walks << " saw " << walk.values.size() << " records";
    if (walk.end == mvr::TMVRGetResult::kEof) {
      ASSERT_TRUE(walk.values.size() == kBefore || walk.values.size() == kBefore + kImported)
          << "walk " << walks << " ended after " << walk.values.size() << " records";
      ++(walk.values.size() == kBefore ? before : after);
    } else {
      ASSERT_EQ(walk.end, mvr::TMVRGetResult::kNone);
      ++cut;
    }
    if (done) break;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the import failed";
  const Walk last = WalkTable(*table, session, index_id);
  EXPECT_EQ(last.end, mvr::TMVRGetResult::kEof);
  EXPECT_EQ(last.values.size(), static_cast<std::size_t>(kBefore + kImported));
  EXPECT_TRUE(CountsUp(last.values));
  EXPECT_TRUE(locks.List(session).Entries().empty()) << "every walk gives its lock back";
  catalog.Sessions().DisconnectSession(session);
  // How the walks fell is up to the scheduler; shown, not checked.
  std::printf("walks: %d before, %d after, %d cut short by the import's lock\n", before, after, cut);
  EXPECT_EQ(RunTool({"verify", path}).status, 0);
}

// The index order takes effect once tables with indexes are written; until
// then create refuses its schema (30994) and that case is skipped.
INSTANTIATE_TEST_SUITE_P(Orders, ImportWhileReadingTest,
                         ::testing::Values(ReaderOrder{"natural", false}, ReaderOrder{"index", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mvrdb::testing
