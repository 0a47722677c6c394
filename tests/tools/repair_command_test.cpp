// mvrdb repair on files with damaged record pages: the whole copy or a
// failure that leaves FILE as it was, and the salvage copy of what can be read.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <set>

#include "tests/engine/disk/disk_test_support.h"
#include "tests/tools/table_fixture.h"

namespace mvrdb {
namespace {

using testing::GiveRecordPageToAnotherTable;
using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;

constexpr std::uint16_t kPageSize = 512;

class RepairCopyTest : public testing::TableDatabaseTest {
 protected:
  // Table "t" of 200 numbered records over several pages, table "u" of 3;
  // returns the record pages of "t" in insertion order.
  std::vector<std::int32_t> MakeTables() {
    CreateDatabase({}, kPageSize);
    std::vector<std::int32_t> pages;
    auto catalog = OpenForWriting();
    {
      TableBuilder t(*catalog, "t", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("n", 7); });
      for (std::int32_t n = 0; n < 200; ++n) {
        t.Begin();
        t.Set<std::int32_t>(0, n);
        const std::int32_t page = t.Insert().PageNo;
        if (pages.empty() || pages.back() != page) pages.push_back(page);
        ++records_on_[page];
      }
    }
    TableBuilder u(*catalog, "u", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("n", 7); });
    for (std::int32_t n = 0; n < 3; ++n) {
      u.Begin();
      u.Set<std::int32_t>(0, n);
      u.Insert();
    }
    return pages;
  }
  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // Overwrites the record count in the state of table `name` (one field, no
  // autoincrement), as damage would.
  void SetStoredRecordCount(const std::string& name, std::int32_t count) {
    mvr::DatabaseCatalog catalog(path, {}, false);
    const mvr::TableListEntry& entry = catalog.Tables().GetTableInfo(name);
    mvr::TMVRTableState state;
    state.AutoincCounters.assign(1, 0);
    state.RecordCount = count;
    const std::vector<std::uint8_t> bytes = state.Save();
    mvr::TMVRInternalDBTransactedAccessFile file(catalog.PageManager(), mvr::kPageTypeTableMostUpdated);
    file.Open(entry.state_start_page_no);
    file.WriteFile(mvr::kSystemSessionId, bytes.data(), 0, 0, static_cast<std::int32_t>(bytes.size()));
    catalog.PageManager().Commit(mvr::kSystemSessionId);
  }

  std::map<std::int32_t, std::int64_t> records_on_;
};

// A table whose walk stops at a damaged page (the first: no record at all;
// the last: the records before it) ends the repair with that error; FILE
// keeps its bytes and nothing is left beside it.
TEST_F(RepairCopyTest, DamagedRecordPageEndsTheRepairWithItsError) {
  const std::vector<std::int32_t> pages = MakeTables();
  ASSERT_GE(pages.size(), 3u);
  for (std::int32_t page : {pages.front(), pages.back()}) {
    SCOPED_TRACE(page);
    GiveRecordPageToAnotherTable(path, page, kPageSize);
    const std::vector<std::uint8_t> before = mvr::testing::ReadAll(path);
    ToolRun run = RunTool({"repair", path, "--force"});
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_EQ(NativeCodeIn(run.err), 20292) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(mvr::testing::ReadAll(path), before);
    EXPECT_EQ(FolderNames(), std::set<std::string>{"db.mvr"});
    MakeTables();
  }
}

// --salvage copies the records of the sound pages, says what each table
// lost and exits 1; the rebuilt file is sound and holds the rest.
TEST_F(RepairCopyTest, SalvageCopiesWhatCanBeReadAndCountsTheRest) {
  const std::vector<std::int32_t> pages = MakeTables();
  const std::int32_t damaged = pages[1];
  const std::int64_t lost = records_on_[damaged];
  GiveRecordPageToAnotherTable(path, damaged, kPageSize);
  ToolRun run = RunTool({"repair", path, "--salvage"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.out, "t: " + std::to_string(200 - lost) + " records copied, " + std::to_string(lost) +
                         " could not be read\nu: 3 records copied, 0 could not be read\nrepaired " + path +
                         "\n");
  EXPECT_EQ(run.err, "The repair could not copy " + std::to_string(lost) +
                         " records; they are not in the rebuilt file\n");
  EXPECT_EQ(FolderNames(), std::set<std::string>{"db.mvr"});
  ToolRun verify = RunTool({"verify", path});
  EXPECT_EQ(verify.status, kExitOk) << verify.err;
  ToolRun dump = RunTool({"dump", path, "t", "--limit", "1"});
  EXPECT_EQ(dump.out, "{\"n\": 0}\n");
}

// The stored record count is a number from the file: the salvage walks the
// pages instead. A count above what the pages hold (up to the largest) is
// reported lost at once, not walked; one below them hides no record (but a
// table whose count is 0 gives none of its records to read).
TEST_F(RepairCopyTest, SalvageWalksThePagesNotTheStoredRecordCount) {
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
  struct Case {
    std::int32_t stored;
    std::int64_t copied;
    std::int64_t lost;
  };
  for (const Case& c : {Case{1, 200, 0}, Case{199, 200, 0}, Case{250, 200, 50}, Case{0, 0, 200},
                        Case{kLargest, 200, kLargest - 200}}) {
    SCOPED_TRACE(c.stored);
    MakeTables();
    SetStoredRecordCount("t", c.stored);
    ToolRun run = RunTool({"repair", path, "--salvage"});
    EXPECT_EQ(run.status, c.lost == 0 ? kExitOk : kExitFailure) << run.err;
    EXPECT_EQ(run.out, "t: " + std::to_string(c.copied) + " records copied, " + std::to_string(c.lost) +
                           " could not be read\nu: 3 records copied, 0 could not be read\nrepaired " + path +
                           "\n");
    if (c.copied == 0) continue;
    ToolRun dump = RunTool({"dump", path, "t", "--offset", "199"});
    EXPECT_EQ(dump.out, "{\"n\": 199}\n") << dump.err;
  }
}

TEST_F(RepairCopyTest, SalvageOfASoundFileLosesNothing) {
  MakeTables();
  ToolRun run = RunTool({"repair", path, "--salvage"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out,
            "t: 200 records copied, 0 could not be read\nu: 3 records copied, 0 could not be read\n"
            "repaired " +
                path + "\n");
}

TEST_F(RepairCopyTest, SalvageNamesATableThatCannotBeOpened) {
  MakeTables();
  AddRawTable("bad", {1, 2, 3}, {});
  ToolRun run = RunTool({"repair", path, "--salvage"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.out,
            "t: 200 records copied, 0 could not be read\nu: 3 records copied, 0 could not be read\n"
            "bad: cannot be read, not copied: Cannot read from stream. Position = 0, Stream size = 3, Block "
            "size = 4, Bytes Read = 3 - Native error: 10159\nrepaired " +
                path + "\n");
  EXPECT_EQ(run.err, "The repair could not copy 0 records and 1 tables; they are not in the rebuilt file\n");
}

// The rebuild is made under no fixed name: a FILE.tmp beside FILE is someone
// else's and stays as it was.
TEST_F(RepairCopyTest, AFileNamedLikeATemporaryIsLeftAlone) {
  MakeTables();
  const std::string unrelated = path + ".tmp";
  mvr::testing::WriteAll(unrelated, {1, 2, 3});
  ToolRun run = RunTool({"repair", path, "--force"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(mvr::testing::ReadAll(unrelated), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"db.mvr", "db.mvr.tmp"}));
}

TEST_F(RepairCopyTest, ALinkIsNotReplacedByTheRebuild) {
  MakeTables();
  const std::string link = path + ".link";
  std::filesystem::create_symlink(path, link);
  ToolRun run = RunTool({"repair", link, "--force"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(run.err, "'" + link + "' is not a regular file; it is not replaced - Native error: 30958\n");
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace mvrdb
