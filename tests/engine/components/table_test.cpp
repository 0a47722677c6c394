/*
 * Drives the table component over a fake database: opening, moving, bookmarks, BLOB streams, error
 * messages and the closing of what depends on what. The fixture builds a window that owns one
 * database and one table component, while the records live in a fake storage that the tests fill
 * before they open the table. Opening the table opens its database and takes a hold on it, and
 * closing gives that hold back. Several tests end by counting the registry's entries, to show that
 * no database data stays behind.
 */
#include "engine/components/table.h"

#include <gtest/gtest.h>

#include <numeric>

#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/local/database_data_registry.h"
#include "engine/local/local_cursor.h"
#include "platform/memory_stream.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_database_data.h"

namespace mvr {
namespace {

using testing::MessageOf;
using testing::NativeCodeOf;

// The same size and seed give the same bytes every time, so the expected content can be built
// again. The state wraps at 32 bits. Its upper half is used because the low bits of such a
// generator repeat quickly, and the remainder keeps the values from 0 to 6.
std::vector<std::uint8_t> Movie(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed + 1u;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((state >> 16) % 7);  // compressible, not constant
  }
  return bytes;
}

// A window with "learn2" and "MVRTable3" over a fake content database whose
// table "baby" has the fields "id" (integer) and "flash" (BLOB).
class TableTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The fake storage is put in place before any database opens.
    scope_ = std::make_unique<testing::FakeStorageScope>(storage_);
    file_ = scratch_.File("ya.rar");
    // The file on disk holds one byte. The table and its records come from the fake storage, which
    // is looked up by the same path.
    testing::WriteAll(file_, {0});
    storage_.files[file_].password = "abc123def4567";
    baby_ = &storage_.AddTable(file_, "baby");
    baby_->fields.AddField("id", testing::kAdvancedInteger);
    baby_->fields.AddField("flash", testing::kAdvancedBlob);
    // The layout depends on the complete field list, so it is calculated after the last field is
    // added.
    baby_->fields.CalculateLayout();
    form_ = std::make_unique<platform::TComponent>(nullptr);
    form_->SetName("Form1");
    database_ = new TMVRDatabase(form_.get());
    database_->SetName("learn2");
    database_->SetDatabaseName("learn2");
    database_->SetDatabaseFileName(file_);
    database_->SetPassword("abc123def4567");
    table_ = new TMVRTable(form_.get());
    table_->SetName("MVRTable3");
    table_->SetDatabaseName("learn2");
  }
  void TearDown() override {
    // The window goes first: destroying it closes its table and database while the fake storage
    // and the engine still exist.
    form_.reset();
    scope_.reset();
    EngineTest::TearDown();
  }

  // The content road: the whole BLOB "flash" of the first record.
  std::vector<std::uint8_t> ReadFirstMovie() {
    // Set before opening, and it stays set on the component after this call, which
    // DisableTempFilesKeepsReadBlobsInMemory relies on.
    database_->SetDisableTempFiles(true);
    database_->Open();
    table_->SetTableName("baby");
    table_->Open();
    platform::TMemoryStream memory;
    platform::TField& field = table_->FieldByName("flash");
    std::unique_ptr<platform::TStream> blob =
        table_->CreateBlobStream(field, platform::TBlobStreamMode::bmRead);
    std::int64_t size = blob->Size();
    if (size > 0) memory.CopyFrom(*blob, size);
    blob.reset();
    table_->Close();
    database_->Close();
    auto bytes = memory.Bytes();
    // The bytes are copied out because the memory stream ends with this call.
    return {bytes.begin(), bytes.end()};
  }

  testing::FakeStorage storage_;
  // Declared after the storage it uses, so it is also destroyed before it.
  std::unique_ptr<testing::FakeStorageScope> scope_;
  std::string file_;
  // Points into the storage and owns nothing.
  testing::FakeTable* baby_ = nullptr;
  std::unique_ptr<platform::TComponent> form_;
  // The window owns both components, so these pointers are invalid once it is reset.
  TMVRDatabase* database_ = nullptr;
  TMVRTable* table_ = nullptr;
};

TEST_F(TableTest, ContentRoadReadsTheFirstRecordsBlobForEveryAlgorithm) {
  struct Case {
    std::uint8_t algorithm;
    std::size_t size;
  };
  // The sizes run from a single byte to 3 << 20, which is 3145728 bytes. The pair 102400 and
  // 102401 checks a length and the one just past it.
  for (const Case& c : {Case{0, 3 << 20}, Case{1, 3 << 20}, Case{2, 300000}, Case{3, 300000}, Case{1, 1},
                        Case{1, 102400}, Case{1, 102401}}) {
    SCOPED_TRACE(::testing::Message() << "algorithm " << int(c.algorithm) << " size " << c.size);
    // All cases share one fake table. Without clearing, the first record would still hold the
    // movie of the case before.
    baby_->records.clear();
    baby_->blobs.clear();
    baby_->blob_algorithm = c.algorithm;
    std::vector<std::uint8_t> movie = Movie(c.size, c.algorithm);
    baby_->AddRecord({{0, 1}}, {{1, movie}});
    // The second record differs in content and length, so reading the wrong record cannot pass.
    baby_->AddRecord({{0, 2}}, {{1, Movie(10, 99)}});
    EXPECT_EQ(ReadFirstMovie(), movie);
  }
  // Two entries are in the registry even with no database file open, so 2 is the resting count in
  // these tests.
  EXPECT_EQ(TMVRDatabaseDataRegistry::Instance().Count(), 2u);  // nothing of the file is left
}

TEST_F(TableTest, DisableTempFilesKeepsReadBlobsInMemory) {
  baby_->AddRecord({{0, 1}}, {{1, Movie(100, 1)}});
  ReadFirstMovie();  // the content road sets DisableTempFiles
  EXPECT_TRUE(baby_->last_never_spill);
  // Changed while the database is closed. The stream opened next must follow the new value, not
  // the one from the first read.
  database_->SetDisableTempFiles(false);
  database_->Open();
  table_->Open();
  table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead).reset();
  EXPECT_FALSE(baby_->last_never_spill);
}

TEST_F(TableTest, NavigatesInNaturalOrderAndReadsFields) {
  for (std::int32_t id : {10, 20, 30}) baby_->AddRecord({{0, id}});
  table_->SetTableName("baby");
  table_->Open();
  EXPECT_EQ(table_->RecordCount(), 3);
  std::vector<std::int32_t> seen;
  // Field names match without regard to case, as the field was defined as "id". The reference is
  // fetched once and gives the value of whichever record is current.
  platform::TField& id = table_->FieldByName("ID");
  EXPECT_EQ(id.DataType(), platform::TFieldType::ftInteger);
  for (; !table_->Eof(); table_->Next()) {
    std::int32_t value = 0;
    ASSERT_TRUE(id.GetData(&value));
    seen.push_back(value);
  }
  EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 20, 30}));
  // The loop has reached the end, and the record still current there has no BLOB.
  EXPECT_TRUE(table_->FieldByName("flash").IsNull());
}

TEST_F(TableTest, BookmarksReturnToTheirRecord) {
  for (std::int32_t id : {10, 20, 30}) baby_->AddRecord({{0, id}});
  table_->SetTableName("baby");
  table_->Open();
  table_->Next();
  platform::TBookmark mark = table_->GetBookmark();
  ASSERT_EQ(mark.size(), 7u);
  // Moving away first means that only the bookmark can bring the table back to 20.
  table_->First();
  table_->GotoBookmark(mark);
  std::int32_t value = 0;
  table_->FieldByName("id").GetData(&value);
  EXPECT_EQ(value, 20);
}

// Having no record and having a null field both give a usable stream of size 0, so callers need no
// special case for either.
TEST_F(TableTest, EmptyTableAndNullFieldGiveEmptyStreams) {
  table_->SetTableName("baby");
  table_->Open();
  EXPECT_TRUE(table_->Eof());
  EXPECT_TRUE(table_->IsEmpty());
  auto empty = table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
  EXPECT_EQ(empty->Size(), 0);
  empty.reset();
  table_->Close();

  // Added while the table is closed, and seen once it opens again.
  baby_->AddRecord({{0, 1}});  // flash is null
  table_->Open();
  auto null_blob = table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
  std::uint8_t byte = 0;
  EXPECT_EQ(null_blob->Size(), 0);
  EXPECT_EQ(null_blob->Read(&byte, 1), 0);
  null_blob.reset();
  // Opening and releasing a read stream must not mark the field as changed.
  EXPECT_FALSE(table_->FieldByName("flash").Modified());
}

TEST_F(TableTest, OpeningFailuresCarryTheirMessages) {
  EXPECT_EQ(MessageOf([&] { table_->Open(); }), "MVRTable3: Missing TableName property");
  EXPECT_FALSE(table_->Active());
  table_->SetTableName("nothere");
  EXPECT_EQ(NativeCodeOf([&] { table_->Open(); }), 30396);
  // The failed open left the table closed, so it can simply be tried again.
  EXPECT_EQ(MessageOf([&] { table_->Open(); }), "Table 'nothere' not exists. - Native error: 30396");
  EXPECT_FALSE(table_->Active());
  // A failed open has to give back its hold on the database, or the count would never return to 0.
  EXPECT_EQ(database_->RefCount(), 0);
  table_->SetDatabaseName("");
  table_->SetTableName("baby");
  EXPECT_EQ(MessageOf([&] { table_->Open(); }), "MVRTable3: DatabaseName property is blank");
}

TEST_F(TableTest, MissingFieldIsThePlatformLookupError) {
  table_->SetTableName("baby");
  table_->Open();
  // This message carries no native error number, unlike the engine's own errors.
  EXPECT_EQ(MessageOf([&] { table_->FieldByName("flashy"); }), "MVRTable3: Field 'flashy' not found");
}

TEST_F(TableTest, FailedFetchWithCheckIs10026) {
  baby_->AddRecord({{0, 1}});
  // Set before opening, because Open already fetches the first record.
  baby_->fail_fetch = true;
  table_->SetTableName("baby");
  EXPECT_EQ(NativeCodeOf([&] { table_->Open(); }), 10026);
  EXPECT_EQ(MessageOf([&] { table_->Open(); }), "Cannot retrieve record - Native error: 10026");
  EXPECT_FALSE(table_->Active());
}

TEST_F(TableTest, WritingModesAreRefusedWhileBrowsing) {
  baby_->AddRecord({{0, 1}}, {{1, Movie(10, 1)}});
  table_->SetTableName("baby");
  table_->Open();
  platform::TField& flash = table_->FieldByName("flash");
  // The table is browsing, not editing, so both modes that could write are refused.
  EXPECT_EQ(NativeCodeOf([&] { table_->CreateBlobStream(flash, platform::TBlobStreamMode::bmWrite); }),
            10111);
  EXPECT_EQ(NativeCodeOf([&] { table_->CreateBlobStream(flash, platform::TBlobStreamMode::bmReadWrite); }),
            10111);
  // A refused request must leave no BLOB open on the cursor.
  EXPECT_EQ(table_->Cursor()->OpenBlobCount(), 0u);
  table_->Close();
  table_->SetReadOnly(true);
  table_->Open();
  EXPECT_EQ(NativeCodeOf([&] {
              table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmWrite);
            }),
            10107);
  auto reader = table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
  std::uint8_t byte = 0;
  // Reading is still allowed, but the stream refuses writing and resizing, each with its own code.
  EXPECT_EQ(NativeCodeOf([&] { reader->Write(&byte, 1); }), 10115);
  EXPECT_EQ(NativeCodeOf([&] { reader->SetSize(0); }), 10116);
}

TEST_F(TableTest, ClosingTheTableLeavesOutstandingStreamsInert) {
  baby_->AddRecord({{0, 1}}, {{1, Movie(1000, 1)}});
  table_->SetTableName("baby");
  table_->Open();
  auto blob = table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
  auto blob2 = table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
  EXPECT_EQ(table_->Cursor()->OpenBlobCount(), 2u);
  blob2.reset();
  // Both streams were opened on the same field, so releasing one drops the count from 2 to 0
  // although the other object still exists.
  EXPECT_EQ(table_->Cursor()->OpenBlobCount(), 0u);  // closing a field closes its BLOBs
  blob = table_->CreateBlobStream(table_->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
  table_->Close();
  std::uint8_t byte = 0;
  // The stream object outlives the cursor it read from. It must then act as empty and not reach
  // into the closed table.
  EXPECT_EQ(blob->Read(&byte, 1), 0);
  EXPECT_EQ(blob->Size(), 0);
}

TEST_F(TableTest, TwoTablesShareOneDatabaseComponent) {
  auto* other = new TMVRTable(form_.get());
  other->SetDatabaseName("LEARN2");
  other->SetTableName("baby");
  table_->SetTableName("baby");
  // Without this the connection would stay open after the last table closes, and the final check
  // would fail.
  database_->SetKeepConnection(false);
  table_->Open();
  other->Open();
  EXPECT_EQ(table_->Database(), database_);
  EXPECT_EQ(other->Database(), database_);
  // Each open table holds the database once. The first close leaves one hold and the connection,
  // and the second ends both.
  EXPECT_EQ(database_->RefCount(), 2);
  table_->Close();
  EXPECT_TRUE(database_->Connected());
  other->Close();
  EXPECT_FALSE(database_->Connected());
}

TEST_F(TableTest, ClosingTheDatabaseClosesItsTablesFirst) {
  table_->SetTableName("baby");
  table_->Open();
  database_->Close();
  // The table never closes itself here; closing the database does it.
  EXPECT_FALSE(table_->Active());
  EXPECT_EQ(TMVRDatabaseDataRegistry::Instance().Count(), 2u);
}

TEST_F(TableTest, NameWithoutComponentAutoCreatesASilentDatabase) {
  table_->SetDatabaseName("MEMORY");
  EXPECT_TRUE(table_->InMemory());
  table_->SetTableName("scratch");
  // This differs from the 30396 that a missing table in a database file gives.
  EXPECT_EQ(NativeCodeOf([&] { table_->Open(); }), 10028);
  EXPECT_EQ(MessageOf([&] { table_->Open(); }),
            "Table not found, table name = scratch - Native error: 10028");
  // The auto-created component stays while the session keeps connections.
  TMVRSession* session = TMVRSessionList::Instance().DefaultSession();
  TMVRDatabase* automatic = session->FindDatabase("MEMORY");
  ASSERT_NE(automatic, nullptr);
  EXPECT_TRUE(automatic->AutoCreated());
  EXPECT_TRUE(automatic->SilentMode());
  EXPECT_TRUE(automatic->DatabaseFileName().empty());
  // The database itself opened, so its component remains, but the failed table gave back its hold.
  EXPECT_EQ(automatic->RefCount(), 0);
}

TEST_F(TableTest, DestroyingTheWindowClosesEverything) {
  baby_->AddRecord({{0, 1}});
  database_->Open();
  table_->SetTableName("baby");
  table_->Open();
  // Reset early, with both still open, so the window's destruction alone has to close them. The
  // reset in TearDown then finds nothing to do.
  form_.reset();
  EXPECT_EQ(TMVRDatabaseDataRegistry::Instance().Count(), 2u);
}

}  // namespace
}  // namespace mvr
