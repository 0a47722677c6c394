/*
 * Drives TMVRDatabase through opening, closing, password retries, sharing, repair and conversion.
 * Component builds a closed database component; Open then checks the settings, the file and the
 * password, and may turn to a handler or a dialog on the way. Outcomes are read from the native
 * code or message, from the dialogs recorded in dialogs_->shown, and from the registry count. That
 * count is 2 with no file open, for "MEMORY" and "TEMP", and grows by one for each distinct open
 * file, however many components use it. Two tests put FakeStorage in place of the disk storage.
 */
#include "engine/components/database.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/local/database_data_registry.h"
#include "engine/local/local_session.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_database_data.h"

namespace mvr {
namespace {

using testing::MessageOf;
using testing::NativeCodeOf;

class DatabaseTest : public testing::EngineTest {
 protected:
  // A database component "learn2" on `file` with `password`.
  std::unique_ptr<TMVRDatabase> Component(const std::string& file, const std::string& password,
                                          const std::string& name = "learn2") {
    // No owner is passed, so the unique_ptr alone destroys the component. Its component name stays
    // "learn2" whatever database name is given, and that component name is the prefix in error
    // messages.
    auto database = std::make_unique<TMVRDatabase>(nullptr);
    database->SetName("learn2");
    database->SetDatabaseName(name);
    database->SetDatabaseFileName(file);
    database->SetPassword(password);
    return database;
  }
  std::size_t RegistryCount() { return TMVRDatabaseDataRegistry::Instance().Count(); }
};

TEST_F(DatabaseTest, RightPasswordConnectsAndReadsBackTheFileSettings) {
  std::string file = MakeDatabase("ya.rar", "abc123def4567");
  auto database = Component(file, "abc123def4567");
  database->Open();
  ASSERT_TRUE(database->Connected());
  EXPECT_EQ(database->CipherId(), 1);
  EXPECT_EQ(database->PageSize(), 4096);
  EXPECT_EQ(database->MaxConnections(), 500);
  // No session name was set, so the component lands in the session "Default".
  EXPECT_EQ(database->SessionComponent()->SessionName(), "Default");
  EXPECT_TRUE(dialogs_->shown.empty());
  database->Open();  // already connected: nothing happens
  EXPECT_EQ(RegistryCount(), 3u);
  database->Close();
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(RegistryCount(), 2u);  // only "MEMORY" and "TEMP" stay
}

TEST_F(DatabaseTest, MissingFileFailsWithThePrefixedMessage) {
  std::string file = scratch_.File("ya.rar");
  auto database = Component(file, "x");
  EXPECT_EQ(MessageOf([&] { database->Open(); }), "learn2: Database file '" + file + "' does not exist");
  EXPECT_FALSE(database->Connected());
  database->SetDatabaseFileName("");
  EXPECT_EQ(MessageOf([&] { database->Open(); }), "learn2: Database file '' does not exist");
}

TEST_F(DatabaseTest, SettingsAreCheckedBeforeTheFile) {
  auto database = Component(scratch_.File("none"), "x");
  database->SetDatabaseName("");
  EXPECT_EQ(MessageOf([&] { database->Open(); }), "learn2: Database name missing");
  database->SetDatabaseName("learn2");
  // The file does not exist either, so code 20002 shows that the session is looked up before the
  // file. This message carries no "learn2: " prefix, unlike the component's own errors.
  database->SetSessionName("Nowhere");
  EXPECT_EQ(NativeCodeOf([&] { database->Open(); }), 20002);
  EXPECT_EQ(MessageOf([&] { database->Open(); }), "Invalid session name 'Nowhere' - Native error: 20002");
  // Without a component name the prefix disappears together with its colon.
  database->SetName("");
  database->SetSessionName("");
  database->SetDatabaseName("");
  EXPECT_EQ(MessageOf([&] { database->Open(); }), "Database name missing");
}

TEST_F(DatabaseTest, WrongPasswordAsksUntilCancelThenRaises30445) {
  std::string file = MakeDatabase("ya.rar", "right");
  auto database = Component(file, "wrong");
  // The password set on the component fails first, then the first answer, and the second dialog is
  // cancelled. That makes two dialogs for two failed attempts.
  dialogs_->password_answers = {std::string("still wrong"), std::nullopt};
  std::string message;
  EXPECT_EQ(NativeCodeOf([&] {
              // Catching the message and raising it again lets a single Open serve both checks. A
              // second Open would start the password questions over.
              try {
                database->Open();
              } catch (const EMVRException& e) {
                message = e.Message();
                throw;
              }
            }),
            30445);
  EXPECT_EQ(message, "Cannot open database - incorrect password - Native error: 30445");
  EXPECT_EQ(dialogs_->shown, (std::vector<std::string>{"password:", "password:"}));
  EXPECT_FALSE(database->Connected());
  // A failed open must not leave its file in the registry, or later opens would find data that no
  // component holds.
  EXPECT_EQ(RegistryCount(), 2u);
}

TEST_F(DatabaseTest, RightPasswordTypedIntoTheDialogConnects) {
  std::string file = MakeDatabase("ya.rar", "right");
  auto database = Component(file, "wrong");
  dialogs_->password_answers = {std::string("wrong again"), std::string("right")};
  database->Open();
  EXPECT_TRUE(database->Connected());
  // The password that worked is stored in the component, replacing the wrong one.
  EXPECT_EQ(database->Password(), "right");
  EXPECT_EQ(dialogs_->shown.size(), 2u);
}

TEST_F(DatabaseTest, SilentModeFailsAtOnceWithoutADialog) {
  std::string file = MakeDatabase("ya.rar", "right");
  auto database = Component(file, "wrong");
  database->SetSilentMode(true);
  // The right answer lies ready on purpose: if silent mode still asked, the open would succeed and
  // the test would fail.
  dialogs_->password_answers = {std::string("right")};
  EXPECT_EQ(NativeCodeOf([&] { database->Open(); }), 30445);
  EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(DatabaseTest, MissingPasswordWithoutAnyPromptFailsAtOnce) {
  std::string file = MakeDatabase("ya.rar", "right");
  SetDialogs(nullptr);  // the default: no platform dialog installed, no terminal prompt
  dialogs_ = nullptr;
  auto database = Component(file, "");
  EXPECT_EQ(NativeCodeOf([&] { database->Open(); }), 30445);
}

TEST_F(DatabaseTest, PasswordHandlerDecidesWhetherToRetry) {
  std::string file = MakeDatabase("ya.rar", "right");
  auto database = Component(file, "wrong");
  int calls = 0;
  // do_continue arrives as false, so a handler that does nothing ends the attempt. To retry, it
  // must set the new password on the sender and then set the flag.
  database->OnPassword = [&](TMVRDatabase& sender, bool& do_continue) {
    ++calls;
    EXPECT_FALSE(do_continue);
    sender.SetPassword("right");
    do_continue = true;
  };
  database->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(calls, 1);
  database->Close();

  database->SetPassword("wrong");
  // This handler leaves the flag alone, so it runs once, taking the count from 1 to 2, and the
  // password error is raised.
  database->OnPassword = [&](TMVRDatabase&, bool&) { ++calls; };
  EXPECT_EQ(NativeCodeOf([&] { database->Open(); }), 30445);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(dialogs_->shown.empty());  // a handler replaces the dialog
}

TEST_F(DatabaseTest, FileThatIsNoDatabaseFailsWith10470) {
  std::string file = scratch_.File("ya.rar");
  // The file is as long as one default page of 4096 bytes but has no valid signature. The format
  // is rejected before the password matters, so no dialog may appear.
  testing::WriteAll(file, std::vector<std::uint8_t>(4096, 'x'));
  auto database = Component(file, "x");
  EXPECT_EQ(NativeCodeOf([&] { database->Open(); }), 10470);
  EXPECT_TRUE(dialogs_->shown.empty());
}

TEST_F(DatabaseTest, TwoComponentsOnOneFileShareTheDatabaseData) {
  std::string file = MakeDatabase("ya.rar", "right");
  auto first = Component(file, "right");
  auto second = Component(file, "right", "second");
  first->Open();
  second->Open();
  // Both components point to the same data object, so the registry gains one entry, from 2 to 3,
  // and not two.
  EXPECT_EQ(first->EngineSession()->DatabaseData, second->EngineSession()->DatabaseData);
  EXPECT_EQ(RegistryCount(), 3u);

  auto third = Component(file, "other", "third");
  // The file is already open with another password, which gives code 20298 instead of the 30445 of
  // a first open. Silent mode keeps the password dialog out of the way.
  third->SetSilentMode(true);
  EXPECT_EQ(NativeCodeOf([&] { third->Open(); }), 20298);
  // The shared data outlives the first component and leaves the registry only when the last one
  // using it closes.
  first->Close();
  EXPECT_EQ(RegistryCount(), 3u);
  second->Close();
  EXPECT_EQ(RegistryCount(), 2u);
}

// Names that differ in case are different files here; another spelling of
// the same file is the same database.
TEST_F(DatabaseTest, DatabasesAreMatchedByFileIdentity) {
  // This needs a file system that tells case apart; otherwise both names would mean one file and
  // the second database would replace the first.
  std::string lower = MakeDatabase("ya.rar", "one");
  std::string upper = MakeDatabase("YA.RAR", "two");
  auto first = Component(lower, "one");
  auto second = Component(upper, "two", "second");
  first->Open();
  second->Open();  // its own file, its own password check
  EXPECT_NE(first->EngineSession()->DatabaseData, second->EngineSession()->DatabaseData);

  // Path text is not what counts: a path with an extra "." and a symbolic link both lead to the
  // data already opened through the plain path.
  std::filesystem::path alias = std::filesystem::path(lower).parent_path() / "." / "ya.rar";
  auto third = Component(alias.string(), "one", "third");
  third->Open();
  EXPECT_EQ(first->EngineSession()->DatabaseData, third->EngineSession()->DatabaseData);
  std::filesystem::path link = std::filesystem::path(lower).parent_path() / "link.rar";
  std::filesystem::create_symlink(lower, link);
  auto fourth = Component(link.string(), "one", "fourth");
  fourth->Open();
  EXPECT_EQ(first->EngineSession()->DatabaseData, fourth->EngineSession()->DatabaseData);
}

TEST_F(DatabaseTest, DuplicateNamesInOneSessionAreRefused) {
  std::string file = MakeDatabase("ya.rar", "right");
  auto first = Component(file, "right");
  first->Open();
  auto second = std::make_unique<TMVRDatabase>(nullptr);
  second->SetName("other");
  // Database names ignore case, unlike file names, so "LEARN2" collides with "learn2". The refusal
  // comes when the name is set, before any open.
  EXPECT_EQ(MessageOf([&] { second->SetDatabaseName("LEARN2"); }), "other: Duplicate database name 'LEARN2'");
  // An open database refuses a new database name, whereas a new file name closes it.
  EXPECT_EQ(MessageOf([&] { first->SetDatabaseName("x"); }),
            "learn2: Cannot perform this operation on an open database");
}

TEST_F(DatabaseTest, ChangingTheFileNameCloses) {
  std::string file = MakeDatabase("ya.rar", "right");
  auto database = Component(file, "right");
  database->Open();
  database->SetDatabaseFileName(file);  // same name: stays connected
  EXPECT_TRUE(database->Connected());
  database->SetDatabaseFileName(file + "2");
  EXPECT_FALSE(database->Connected());
}

TEST_F(DatabaseTest, UncleanFileAsksTheRepairQuestion) {
  testing::FakeStorage storage;
  testing::FakeStorageScope scope(storage);
  const std::string file = scratch_.File("f.db");
  // The fake storage reports the file as not cleanly closed, so the question comes up without a
  // damaged file on disk.
  storage.files[file].need_repair = true;
  auto database = Component(file, "");
  testing::WriteAll(file, {});  // the file check looks at the disk
  database->Open();             // the question is answered No: it connects as it is
  EXPECT_EQ(dialogs_->shown,
            (std::vector<std::string>{"confirm:Database file was not correctly closed last time. "
                                      "Do you want to repair it?"}));
  EXPECT_TRUE(database->Connected());
  database->Close();
}

TEST_F(DatabaseTest, RepairThatFailsKeepsTheOldFile) {
  testing::FakeStorage storage;
  testing::FakeStorageScope scope(storage);
  const std::string file = scratch_.File("g.db");
  storage.files[file].need_repair = true;
  storage.AddTable(file, "baby");
  // These three bytes stand for the old file. The repair reads its tables from the fake storage,
  // so the disk content must be the same after the failure as before.
  testing::WriteAll(file, {1, 2, 3});
  auto database = Component(file, "");
  bool asked = false;
  // The handler takes the decision that the dialog would otherwise ask for; setting do_repair to
  // true starts the rebuild.
  database->OnNeedRepair = [&](TMVRDatabase&, bool& do_repair) {
    asked = true;
    do_repair = true;
  };
  EXPECT_EQ(NativeCodeOf([&] { database->Open(); }), 20238);
  EXPECT_TRUE(asked);
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(testing::ReadAll(file), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

TEST_F(DatabaseTest, RepairRebuildsAnUncleanFileWithoutTables) {
  std::string file = MakeDatabase("ya.rar", "right", 3);
  testing::PatchValue<std::uint8_t>(file, 42, 1);  // State: a commit was being written
  auto database = Component(file, "right");
  dialogs_->confirm_answer = true;
  int progress_calls = 0;
  database->OnRepairProgress = [&](TMVRDatabase&, double, bool&) { ++progress_calls; };
  database->Open();
  EXPECT_TRUE(database->Connected());
  // The file was made with cipher 3, and the rebuild must keep it instead of falling back to the
  // default of 1.
  EXPECT_EQ(database->CipherId(), 3);
  EXPECT_GE(progress_calls, 1);
  EXPECT_EQ(dialogs_->shown.size(), 1u);  // asked once; the rebuilt file is clean
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));
}

// The rebuild has no fixed temporary name: a file called like one is
// someone else's and survives the repair.
TEST_F(DatabaseTest, RepairLeavesAnUnrelatedTmpFileAlone) {
  std::string file = MakeDatabase("ya.rar", "right");
  testing::PatchValue<std::uint8_t>(file, 42, 1);
  testing::WriteAll(file + ".tmp", {1, 2, 3});
  auto database = Component(file, "right");
  dialogs_->confirm_answer = true;
  database->Open();
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(testing::ReadAll(file + ".tmp"), (std::vector<std::uint8_t>{1, 2, 3}));
  database->Close();
  // Counting every name in the folder finds a leftover of the rebuild whatever it was called,
  // which a check for one fixed name could not do.
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(file).parent_path())) {
    ++names;
  }
  EXPECT_EQ(names, 2u) << "the database and the unrelated file, nothing else";
}

TEST_F(DatabaseTest, OldFormatIsConvertedAfterANotice) {
  std::string file = MakeDatabase("ya.rar", "right");
  // The double at offset 18 is the file's version. Writing 2.5 makes a current file look old, and
  // after the conversion the version reads 6.02.
  testing::PatchValue<double>(file, 18, 2.5);
  auto database = Component(file, "right");
  database->Open();
  ASSERT_FALSE(dialogs_->shown.empty());
  // Only the first entry is compared, so the notice must come before any other dialog the
  // conversion may show.
  EXPECT_EQ(dialogs_->shown.front(), std::string("inform:") + TMVRDatabase::kConversionNotice);
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->EngineSession()->DatabaseData->FileVersion(), 6.02);
}

TEST_F(DatabaseTest, DestroyingTheEngineClosesOwnedComponents) {
  std::string file = MakeDatabase("ya.rar", "right");
  TMVRSession* session = TMVRSessionList::Instance().DefaultSession();
  // The raw pointer is right here: the session deletes the component, so the test must neither
  // delete it nor use it after the engine stops.
  auto* database = new TMVRDatabase(session);  // owned by the session
  database->SetDatabaseName("owned");
  database->SetDatabaseFileName(file);
  database->SetPassword("right");
  database->Open();
  EXPECT_EQ(database->SessionName(), "Default");
  TMVREngine::Stop();  // destroys it; the file is released
  // The engine is started again so that the built-in databases are back for the count, and
  // TearDown finds it running. A count of 2 shows that the file's own entry is gone.
  TMVREngine::Start();
  EXPECT_EQ(TMVRDatabaseDataRegistry::Instance().Count(), 2u);
}

}  // namespace
}  // namespace mvr
