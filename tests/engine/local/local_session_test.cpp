/*
 * Connects local sessions to databases and checks the error codes, the registry's entry count and
 * the state left behind, then goes on to transactions, tables, blobs, named objects and file
 * identity. Connected sessions on the same file share one database data object, held by the
 * registry that the fixture starts and stops around a test. Two entries exist from start-up, so a
 * count back at 2 means a file's entry is gone. Some tests use real files in a scratch directory,
 * others a fake storage that counts opens.
 */
#include "engine/local/local_session.h"

#include <gtest/gtest.h>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/local/catalog_database_data.h"
#include "engine/local/database_data_registry.h"
#include "engine/local/local_blob_stream.h"
#include "engine/local/local_cursor.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/support/fake_database_data.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

// gtest builds a new fixture for each test, so a test gets its own scratch directory and a
// registry holding just the start-up entries. The directory member is destroyed after TearDown,
// when the registry has already stopped.
class LocalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { TMVRDatabaseDataRegistry::Start(); }
  void TearDown() override { TMVRDatabaseDataRegistry::Stop(); }

  // Returns an unconnected session. A test that connects it also disconnects it before TearDown
  // stops the registry.
  std::unique_ptr<TMVRLocalSession> Session(const std::string& file, const std::string& password) {
    auto session = std::make_unique<TMVRLocalSession>();
    session->DatabaseName = "db";
    session->DatabaseFileName = file;
    session->Password = TMVRPassword(password, 1);
    return session;
  }
  TMVRDatabaseDataRegistry& Registry() { return TMVRDatabaseDataRegistry::Instance(); }
  // A file encrypted under "pw" holding table "baby" with one field.
  std::string FileWithBaby(const std::string& name, const std::string& field, std::uint8_t type) {
    std::string file = scratch_.File(name);
    DatabaseCatalog::CreateDatabase(file, TMVRPassword("pw", 1));
    // The catalog is a local object, destroyed when the helper returns and so before a test's
    // session opens the file.
    DatabaseCatalog catalog(file, TMVRPassword("pw", 1), false);
    TMVRFieldDefs fields;
    fields.AddField(field, type);
    TMVRDiskTable::Create(catalog, "baby", fields, TMVRConstraintDefs(), TMVRIndexDefs(), 0);
    return file;
  }

  testing::ScratchDir scratch_;
};

// A plain TEST without the fixture, so Start has not run. Connecting fails with the same code as
// asking for the instance, because the session needs the registry to find its database.
TEST(LocalSessionNoEngineTest, RegistryBeforeStartUpIsNotInitialized) {
  EXPECT_EQ(NativeCodeOf([] { TMVRDatabaseDataRegistry::Instance(); }), 20007);
  TMVRLocalSession session;
  EXPECT_EQ(NativeCodeOf([&] { session.SetConnected(true); }), 20007);
}

TEST_F(LocalSessionTest, StartUpCreatesTheMemoryAndTempEntries) {
  EXPECT_EQ(Registry().Count(), 2u);
  TMVRLocalSession memory;
  memory.DatabaseName = "MEMORY";
  memory.SetConnected(true);
  EXPECT_FALSE(memory.DatabaseData->IsDiskDatabase());
  EXPECT_EQ(memory.DatabaseData->Settings().FileName, "MEMORY");
  TMVRLocalSession temp;
  temp.DatabaseName = "TEMP";
  temp.SetConnected(true);
  EXPECT_NE(temp.DatabaseData, memory.DatabaseData);
  memory.SetConnected(false);
  temp.SetConnected(false);
  EXPECT_EQ(Registry().Count(), 2u);  // they stay
  TMVRLocalSession lower;
  lower.DatabaseName = "memory";  // only the exact names select them
  lower.DatabaseFileName = scratch_.File("nothing");
  // Under the lower case name the session goes by its file name, and that file was not created.
  // The test asks just for some error, then checks that the failed connect added no entry.
  EXPECT_NE(NativeCodeOf([&] { lower.SetConnected(true); }), 0);
  EXPECT_EQ(Registry().Count(), 2u);
}

TEST_F(LocalSessionTest, PlainFileAcceptsAnyPasswordAndReportsItsOwn) {
  std::string file = scratch_.File("plain.db");
  DatabaseCatalog::CreateDatabase(file, TMVRPassword());
  auto session = Session(file, "whatever");
  session->SetConnected(true);
  // Connecting overwrites the session's password: "whatever" went in and an empty text comes out.
  EXPECT_TRUE(session->Password.text.empty());
  EXPECT_EQ(session->SessionID, 0);
  EXPECT_FALSE(session->NeedRepair);
  EXPECT_EQ(session->PageSize, 4096);
  session->SetConnected(false);
}

TEST_F(LocalSessionTest, WrongPasswordOfTheFirstSessionIs30445AndLeavesNoEntry) {
  std::string file = scratch_.File("enc.db");
  DatabaseCatalog::CreateDatabase(file, TMVRPassword("right", 1));
  auto session = Session(file, "wrong");
  EXPECT_EQ(NativeCodeOf([&] { session->SetConnected(true); }), 30445);
  EXPECT_FALSE(session->IsConnected());
  // Just the two start-up entries remain, so the failed open was undone completely.
  EXPECT_EQ(Registry().Count(), 2u);
}

TEST_F(LocalSessionTest, SecondSessionWithAnotherPasswordIs20298) {
  std::string file = scratch_.File("enc.db");
  DatabaseCatalog::CreateDatabase(file, TMVRPassword("right", 1));
  auto first = Session(file, "right");
  first->SetConnected(true);
  auto second = Session(file, "other");
  // The first session already has the database open, which gives 20298 here and not the 30445 that
  // a wrong password gets when it is the first to open the file.
  EXPECT_EQ(NativeCodeOf([&] { second->SetConnected(true); }), 20298);
  EXPECT_FALSE(second->IsConnected());
  // The refused session must not count as a user, or the first one's disconnect would not be the
  // last and the file would stay open.
  EXPECT_EQ(first->DatabaseData->UserCount(), 1u);
  first->SetConnected(false);
}

TEST_F(LocalSessionTest, ModeMismatchBetweenSessionsIs20235) {
  testing::FakeStorage storage;
  testing::FakeStorageScope scope(storage);
  // The index expression alone adds an entry called "f", which gives the sessions a file to open
  // without touching the disk.
  storage.files["f"];
  auto first = Session("f", "");
  first->SetConnected(true);
  auto second = Session("f", "");
  // The mode belongs to the shared database, so a session that asks for another one is refused
  // while the first is connected.
  second->MultiUser = true;
  EXPECT_EQ(NativeCodeOf([&] { second->SetConnected(true); }), 20235);
  first->SetConnected(false);
}

TEST_F(LocalSessionTest, LastDisconnectReleasesTheFileAndTheNextConnectOpensItAnew) {
  testing::FakeStorage storage;
  testing::FakeStorageScope scope(storage);
  storage.files["f"];
  auto first = Session("f", "");
  first->SetConnected(true);
  first->SetConnected(true);  // nothing happens
  first->SetConnected(false);
  first->SetConnected(false);
  EXPECT_EQ(Registry().Count(), 2u);
  first->SetConnected(true);
  // One open for the first connect and one for the connect after the release; a third would show
  // that the repeated connect had opened the file again.
  EXPECT_EQ(storage.files["f"].opens, 2);
  first->SetConnected(false);
}

TEST_F(LocalSessionTest, TransactionsAndCreation) {
  std::string file = scratch_.File("new.db");
  auto session = Session(file, "pw");
  EXPECT_EQ(NativeCodeOf([&] { session->Commit(false); }), 20229);
  EXPECT_EQ(NativeCodeOf([&] { session->Rollback(); }), 20229);
  session->CreateDatabase();
  // Creating the file does not connect the session and leaves no entry, so a separate SetConnected
  // call has to follow.
  EXPECT_FALSE(session->IsConnected());
  EXPECT_EQ(Registry().Count(), 2u);
  session->SetConnected(true);
  auto creator = Session(file, "pw");
  // By now the file exists and another session is connected to it, so creating it a second time
  // fails.
  EXPECT_EQ(NativeCodeOf([&] { creator->CreateDatabase(); }), 20092);
  session->StartTransaction();
  session->Commit(true);
  EXPECT_FALSE(session->InTransaction);
  session->SetConnected(false);
}

TEST_F(LocalSessionTest, TablesOfARealFile) {
  const std::string file = FileWithBaby("t.db", "id", testing::kAdvancedInteger);
  auto session = Session(file, "pw");
  std::vector<std::string> names;
  session->GetTableNames(names);  // unconnected: the file is opened for the call
  EXPECT_EQ(names, std::vector<std::string>{"baby"});
  EXPECT_TRUE(session->TableExists("BABY"));
  EXPECT_FALSE(session->TableExists("other"));
  // The three calls above must each let the file go again, so the count is back at 2 before the
  // explicit connect.
  EXPECT_EQ(Registry().Count(), 2u);

  session->SetConnected(true);
  TMVRLocalCursor cursor;
  cursor.Session = session.get();
  cursor.TableName = "missing";
  EXPECT_EQ(NativeCodeOf([&] { cursor.OpenTable(); }), 30396);
  // A failed open leaves the cursor usable: it takes another name, matched without regard to case,
  // and opens.
  cursor.TableName = "BABY";
  cursor.OpenTable();
  cursor.InitFieldDefs();
  std::uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.CurrentBuffer = buffer;
  cursor.First();
  EXPECT_EQ(cursor.GetRecord(1), 2);  // empty: EOF at once
  EXPECT_EQ(cursor.RecordCount(), 0);
  cursor.FreeRecordBuffer(buffer);
  cursor.CloseTable();
  session->SetConnected(false);
}

TEST_F(LocalSessionTest, WrittenBlobOfARealTableGoesIntoTheRecordBuffer) {
  const std::string file = FileWithBaby("b.db", "flash", testing::kAdvancedBlob);
  auto session = Session(file, "pw");
  session->SetConnected(true);
  {
    // The inner block ends the cursor's life before the session disconnects, because the cursor is
    // given a raw pointer to the session.
    TMVRLocalCursor cursor;
    cursor.Session = session.get();
    cursor.TableName = "baby";
    cursor.DisableTempFiles = true;
    cursor.OpenTable();
    cursor.InitFieldDefs();
    std::uint8_t* buffer = cursor.AllocateRecordBuffer();
    cursor.InitInternalBuffer(buffer);
    cursor.CurrentBuffer = buffer;
    TMVRLocalBLOBStream& writer = cursor.OpenBlob(true, false, 0, 0, false);
    EXPECT_EQ(writer.Write("movie", 5), 5);
    // Closing the stream is the step that puts the five written bytes into the record, so the null
    // check comes after it.
    cursor.CloseBlob(0);
    EXPECT_FALSE(cursor.IsFieldNull(0, buffer));  // the value is in the record now
    TMVRLocalBLOBStream& reader = cursor.OpenBlob(false, false, 0, 1, true);
    EXPECT_EQ(reader.GetSize(), 5);
    cursor.CloseBlob(0);
    cursor.FreeRecordBuffer(buffer);  // releases the value the record held
    cursor.CloseTable();
  }
  session->SetConnected(false);
}

TEST_F(LocalSessionTest, NamedObjectsAreReplacedByIdOrName) {
  TMVRLocalSession session;
  auto make = [](std::int32_t id, const char* name) {
    auto object = std::make_unique<TMVRSessionNamedObject>();
    object->ObjectID = id;
    object->Name = name;
    return object;
  };
  session.AddNamedObject(make(1, "seq"));
  // Id 1 is taken, so this object replaces "seq" and the old name is no longer found.
  session.AddNamedObject(make(1, "renamed"));
  EXPECT_EQ(session.FindNamedObject("SEQ"), nullptr);
  EXPECT_EQ(session.FindNamedObjectByID(1)->Name, "renamed");
  session.AddNamedObject(make(-1, "anon"));
  // The names differ only in case, so the later object takes the place of the earlier one and a
  // lookup of "anon" returns "ANON".
  session.AddNamedObject(make(-1, "ANON"));
  EXPECT_EQ(session.FindNamedObject("anon")->Name, "ANON");
  session.RemoveNamedObject(1);
  EXPECT_EQ(session.FindNamedObjectByID(1), nullptr);
}

TEST_F(LocalSessionTest, FileIdentityTellsCaseDifferentNamesApart) {
  std::string lower = scratch_.File("ya.rar");
  std::string upper = scratch_.File("YA.RAR");
  testing::WriteAll(lower, {1});
  testing::WriteAll(upper, {2});
  // Needs a file system that keeps upper and lower case apart; elsewhere the second write would
  // land in the first file and the identities would match.
  EXPECT_FALSE(FileIdentity::Of(lower) == FileIdentity::Of(upper));
  EXPECT_TRUE(FileIdentity::Of(lower) == FileIdentity::Of(scratch_.File("./ya.rar")));
  // Neither path exists, so the two can match only through the path text once "x/.." is resolved.
  EXPECT_TRUE(FileIdentity::Of(scratch_.File("none")) == FileIdentity::Of(scratch_.File("x/../none")));
}

}  // namespace
}  // namespace mvr
