/*
 * Drives the extract, dump and repair commands and checks exit status, exact messages and the
 * files left behind. The extract and dump tests start the engine over an in-memory storage, so the
 * database file on disk is only a placeholder while its password and tables sit in a fake keyed by
 * the same path. The repair tests use a real database file instead and look at one of its bytes
 * before and after a run. Passwords reach the commands through environment variables that the
 * fixtures or tests set first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "engine/components/engine.h"
#include "engine/disk/database_catalog.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/support/fake_database_data.h"
#include "tests/tools/tool_run.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

using testing::RunTool;
using testing::ToolRun;

// The engine runs for the test with the in-memory storage stand-in, so the
// command goes through the components down to the records.
class ExtractCommandTest : public ::testing::Test {
 protected:
  // The engine starts before the storage scope is installed, and TearDown undoes the two in the
  // opposite order. The file gets a single zero byte, since the password and the table are
  // registered in storage_ under its path.
  void SetUp() override {
    mvr::TMVREngine::Start();
    scope_ = std::make_unique<mvr::testing::FakeStorageScope>(storage_);
    file_ = scratch_.File("ya.rar");
    out_ = scratch_.File("movie.swf");
    mvr::testing::WriteAll(file_, {0});
    storage_.files[file_].password = "abc123def4567";
    mvr::testing::FakeTable& baby = storage_.AddTable(file_, "baby");
    baby.fields.AddField("id", mvr::testing::kAdvancedInteger);
    baby.fields.AddField("flash", mvr::testing::kAdvancedBlob);
    baby.fields.CalculateLayout();
    // The value is 3 MiB, or 3145728 bytes, running 0, 7, 1, 8, 2 and so on with a period of 13.
    // As 13 divides no power of two, two neighbouring blocks of such a size written in the wrong
    // order would not compare equal.
    first_.assign(3 << 20, 0);
    for (std::size_t i = 0; i < first_.size(); ++i) first_[i] = static_cast<std::uint8_t>(i * 7 % 13);
    // Each pair is a field number and its value, with the blobs in the second list. The three
    // records cover a large value, a null and a single byte.
    baby.AddRecord({{0, 1}}, {{1, first_}});
    baby.AddRecord({{0, 2}});  // flash is null
    baby.AddRecord({{0, 3}}, {{1, {1}}});
    setenv("MVR_TEST_PASSWORD", "abc123def4567", 1);
    setenv("MVR_WRONG_PASSWORD", "nope", 1);
  }
  void TearDown() override {
    scope_.reset();
    mvr::TMVREngine::Stop();
  }
  ToolRun Extract(std::vector<std::string> extra, const char* password_env = "MVR_TEST_PASSWORD") {
    std::vector<std::string> args{"extract", file_, "baby",           "flash",
                                  "-o",      out_,  "--password-env", password_env};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
  }
  // No temporary file is left beside OUT.
  bool OnlyExpectedFiles() {
    // An entry with another name makes this false, but a missing movie.swf does not, so the tests
    // check out_ separately.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(out_).parent_path())) {
      std::string name = entry.path().filename().string();
      if (name != "ya.rar" && name != "movie.swf") return false;
    }
    return true;
  }

  mvr::testing::ScratchDir scratch_;
  mvr::testing::FakeStorage storage_;
  std::unique_ptr<mvr::testing::FakeStorageScope> scope_;
  std::string file_;
  std::string out_;
  std::vector<std::uint8_t> first_;
};

TEST_F(ExtractCommandTest, WritesTheValueOfTheChosenRecord) {
  ToolRun run = Extract({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(mvr::testing::ReadAll(out_), first_);
  // The runs write to the same target with ever shorter values, 3 MiB, then 1 byte, then none, so
  // bytes left from an earlier run would show.
  ASSERT_EQ(Extract({"--record", "3"}).status, 0);
  EXPECT_EQ(mvr::testing::ReadAll(out_), std::vector<std::uint8_t>{1});
  ASSERT_EQ(Extract({"--record", "2"}).status, 0);  // null: an empty file
  EXPECT_TRUE(std::filesystem::exists(out_));
  EXPECT_EQ(std::filesystem::file_size(out_), 0u);
  EXPECT_TRUE(OnlyExpectedFiles());
}

TEST_F(ExtractCommandTest, BadInputFailsWithTheComponentMessages) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string missing = scratch_.File("none.rar");
  // Records count from 1: 0 is refused as a usage error with status 2, while 4 is a well-formed
  // number that fails with status 1 because the table has only 3.
  const std::vector<Case> cases = {
      {{"extract", file_, "baby", "flash", "-o", out_, "--password-env", "MVR_TEST_PASSWORD", "--record",
        "0"},
       2,
       "option --record needs an integer"},
      {{"extract", file_, "baby", "flash", "-o", out_, "--password-env", "MVR_TEST_PASSWORD", "--record",
        "4"},
       1,
       "Record 4 does not exist: table 'baby' has 3 records\n"},
      {{"extract", file_, "baby", "flashy", "-o", out_, "--password-env", "MVR_TEST_PASSWORD"},
       1,
       "baby: Field 'flashy' not found\n"},
      {{"extract", file_, "nothere", "flash", "-o", out_, "--password-env", "MVR_TEST_PASSWORD"},
       1,
       "Table 'nothere' not exists. - Native error: 30396\n"},
      {{"extract", missing, "baby", "flash", "-o", out_, "--password-env", "MVR_TEST_PASSWORD"},
       1,
       "mvrdb: Database file '" + missing + "' does not exist\n"},
      {{"extract", file_, "baby", "flash", "-o", out_, "--password-env", "MVR_WRONG_PASSWORD"},
       1,
       "Cannot open database - incorrect password - Native error: 30445\n"},
      // No password source and no terminal: no password was given, none was wrong.
      {{"extract", file_, "baby", "flash", "-o", out_},
       1,
       "No password was given: use --password-env VAR or --password-file FILE, or run on a terminal\n"},
      {{"extract", file_, "baby", "flash"}, 2, "-o OUT is required"},
      {{"extract", file_, "baby"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, c.status);
    // With status 1 the error output must be the message and nothing else. A usage error only has
    // to contain it, and the empty message of the last case is found in any text, so that case
    // checks the status alone.
    if (c.status == 1) {
      EXPECT_EQ(run.err, c.message);
    } else {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // No run in this test succeeds, so the target must still be absent after each of them.
    EXPECT_FALSE(std::filesystem::exists(out_));
    EXPECT_TRUE(OnlyExpectedFiles());
  }
}

TEST_F(ExtractCommandTest, DashWritesToStandardOutput) {
  ToolRun run =
      RunTool({"extract", file_, "baby", "flash", "-o", "-", "--password-env", "MVR_TEST_PASSWORD"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The string is built from a byte range, so the zero bytes in the value do not end it early. Any
  // extra output beside the value would fail the comparison.
  EXPECT_EQ(run.out, std::string(first_.begin(), first_.end()));
  EXPECT_FALSE(std::filesystem::exists(out_));
  // This looks in the working directory, where a dash taken as a file name would have ended up.
  EXPECT_FALSE(std::filesystem::exists("-"));
}

// OUT is replaced only when it is a regular file other than FILE; anything
// else is refused before the database is opened, and left as it was.
TEST_F(ExtractCommandTest, OutThatIsNotAReplaceableFileIsRefused) {
  const std::string folder = scratch_.File("folder");
  std::filesystem::create_directory(folder);
  const std::string link = scratch_.File("link");
  // The link points to out_, which is written a few lines below. The last check of this test reads
  // out_ again, so a write that followed the link would be noticed.
  std::filesystem::create_symlink(out_, link);
  const std::string fifo = scratch_.File("fifo");
  // Opening a FIFO for writing normally blocks until a reader comes, and there is none here, so a
  // command that did so before looking at the file type would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string hard_link = scratch_.File("hard");
  // A hard link is the same file under a different path, so comparing path strings would not find
  // it.
  std::filesystem::create_hard_link(file_, hard_link);
  mvr::testing::WriteAll(out_, {3, 3});
  const std::vector<std::uint8_t> database = mvr::testing::ReadAll(file_);
  struct Case {
    std::string target;
    std::string err;
  };
  const Case cases[] = {
      {folder, "'" + folder + "' is not a regular file; it is not replaced - Native error: 30958\n"},
      {link, "'" + link + "' is not a regular file; it is not replaced - Native error: 30958\n"},
      {fifo, "'" + fifo + "' is not a regular file; it is not replaced - Native error: 30958\n"},
      {file_, "'" + file_ + "' and '" + file_ + "' are the same file - Native error: 30959\n"},
      {hard_link, "'" + hard_link + "' and '" + file_ + "' are the same file - Native error: 30959\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ToolRun run =
        RunTool({"extract", file_, "baby", "flash", "-o", c.target, "--password-env", "MVR_TEST_PASSWORD"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(mvr::testing::ReadAll(file_), database);
  EXPECT_EQ(mvr::testing::ReadAll(out_), (std::vector<std::uint8_t>{3, 3}));
}

// --threads N sets the engine's decoder threads for the command only; N
// outside 1..16 is a usage error.
TEST_F(ExtractCommandTest, ThreadsOptionHoldsForTheCommand) {
  // The values are both ends of the allowed range and one between them, and the extracted bytes
  // must not depend on the choice.
  for (const std::string threads : {"1", "8", "16"}) {
    ToolRun run = Extract({"--threads", threads});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(mvr::testing::ReadAll(out_), first_) << threads;
    // The command runs in this process on the engine started by SetUp, so a thread count it left
    // behind would be visible here.
    EXPECT_EQ(mvr::TMVREngine::DecoderThreads(), 0) << threads;
  }
  EXPECT_EQ(RunTool({"dump", file_, "baby", "--password-env", "MVR_TEST_PASSWORD", "--threads", "2"}).status,
            0);
  // These runs name no password source, yet they must end with status 2 and the option's message
  // rather than the missing password's status 1. The option is therefore judged first.
  const std::vector<std::vector<std::string>> refused = {
      {"extract", file_, "baby", "flash", "-o", out_, "--threads", "0"},
      {"extract", file_, "baby", "flash", "-o", out_, "--threads", "17"},
      {"extract", file_, "baby", "flash", "-o", out_, "--threads", "two"},
      {"dump", file_, "baby", "--threads", "0"},
  };
  for (const auto& args : refused) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_NE(run.err.find("option --threads needs an integer from 1 to 16"), std::string::npos) << run.err;
  }
}

TEST_F(ExtractCommandTest, FailedFetchIsTheComponentsCannotRetrieveRecord) {
  // The front table is "baby", the first one SetUp added. Extract and dump must report the failed
  // fetch in the same words.
  storage_.files[file_].tables.front()->fail_fetch = true;
  ToolRun run = Extract({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot retrieve record - Native error: 10026\n");
  run = RunTool({"dump", file_, "baby", "--password-env", "MVR_TEST_PASSWORD"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot retrieve record - Native error: 10026\n");
}

TEST_F(ExtractCommandTest, DumpReadsThroughTheComponents) {
  ToolRun run = RunTool({"dump", file_, "baby", "--password-env", "MVR_TEST_PASSWORD", "--offset", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Offset 1 skips the first record, so the output begins with id 2, whose flash is null. Only the
  // first line is compared, as record 3 follows it.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "{\"id\": 2, \"flash\": null}");
}

TEST_F(ExtractCommandTest, EmptyTableIsAnError) {
  // The table is added while the scope is already active. Without --record the command asks for
  // record 1, which an empty table does not have.
  mvr::testing::FakeTable& empty = storage_.AddTable(file_, "empty");
  empty.fields.AddField("flash", mvr::testing::kAdvancedBlob);
  empty.fields.CalculateLayout();
  ToolRun run =
      RunTool({"extract", file_, "empty", "flash", "-o", out_, "--password-env", "MVR_TEST_PASSWORD"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Record 1 does not exist: table 'empty' has 0 records\n");
}

class RepairCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = scratch_.File("db.mvr");
    mvr::DatabaseCatalog::CreateDatabase(file_, mvr::TMVRPassword("pw", 1));
    setenv("MVR_REPAIR_PASSWORD", "pw", 1);
  }
  // Reads the state byte at offset 42 from the file anew on each call. The tests patch it to 1 for
  // an unclean file and expect 2 after a repair.
  std::uint8_t State() { return mvr::testing::ReadAll(file_)[42]; }

  mvr::testing::ScratchDir scratch_;
  std::string file_;
};

TEST_F(RepairCommandTest, CleanFileNeedsNothingUnlessForced) {
  ToolRun run = RunTool({"repair", file_, "--password-env", "MVR_REPAIR_PASSWORD"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "nothing to repair: " + file_ + "\n");
  // The same clean file is repaired once --force is given, so the first run must have decided by
  // the file's state.
  run = RunTool({"repair", file_, "--force", "--password-env", "MVR_REPAIR_PASSWORD"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "repaired " + file_ + "\n");
}

TEST_F(RepairCommandTest, UncleanFileIsRebuilt) {
  mvr::testing::PatchValue<std::uint8_t>(file_, 42, 1);
  ToolRun run = RunTool({"repair", file_, "--password-env", "MVR_REPAIR_PASSWORD"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "repaired " + file_ + "\n");
  EXPECT_EQ(State(), 2);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  // A second run without --force finds nothing to do, which shows that the repair left a clean
  // state in the file itself.
  run = RunTool({"repair", file_, "--password-env", "MVR_REPAIR_PASSWORD"});
  EXPECT_EQ(run.out, "nothing to repair: " + file_ + "\n");
}

TEST_F(RepairCommandTest, WrongPasswordChangesNothing) {
  mvr::testing::PatchValue<std::uint8_t>(file_, 42, 1);
  setenv("MVR_REPAIR_WRONG", "no", 1);
  ToolRun run = RunTool({"repair", file_, "--password-env", "MVR_REPAIR_WRONG"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot open database - incorrect password - Native error: 30445\n");
  // The byte is still the patched 1, so a later run with the right password would still see an
  // unclean file.
  EXPECT_EQ(State(), 1);
}

}  // namespace
}  // namespace mvrdb
