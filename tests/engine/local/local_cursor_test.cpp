/*
 * Exercises a local cursor over fake in-memory tables, so buffer layout, record reads, BLOB
 * streams and error codes are checked without a database file. A test describes a table with
 * Table, adds fields and records, and then calls Open, which attaches a cursor to the fixture's
 * connected session. Before reading, it must allocate a record buffer and set it as CurrentBuffer.
 * Expected failures are compared by native code.
 */
#include "engine/local/local_cursor.h"

#include <gtest/gtest.h>

#include "engine/local/database_data_registry.h"
#include "engine/local/local_session.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/support/fake_database_data.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

class LocalCursorTest : public ::testing::Test {
 protected:
  // The registry and the fake storage have to be in place before the session connects, since
  // connecting is what looks up the database.
  void SetUp() override {
    TMVRDatabaseDataRegistry::Start();
    scope_ = std::make_unique<testing::FakeStorageScope>(storage_);
    storage_.files["db"];
    session_.DatabaseName = "db";
    session_.DatabaseFileName = "db";
    session_.SetConnected(true);
  }
  // Undoes SetUp backwards, with the cursor first because it holds a pointer to the session.
  // Resetting a cursor that was never opened does nothing.
  void TearDown() override {
    cursor_.reset();
    session_.SetConnected(false);
    scope_.reset();
    TMVRDatabaseDataRegistry::Stop();
  }
  testing::FakeTable& Table(const std::string& name) { return storage_.AddTable("db", name); }
  // Replaces the fixture's cursor, so a reference from an earlier call is dangling afterwards.
  // Fields and records should be added to the fake table before this call.
  TMVRLocalCursor& Open(const std::string& name) {
    cursor_ = std::make_unique<TMVRLocalCursor>();
    cursor_->Session = &session_;
    cursor_->TableName = name;
    cursor_->OpenTable();
    cursor_->InitFieldDefs();
    return *cursor_;
  }

  testing::FakeStorage storage_;
  std::unique_ptr<testing::FakeStorageScope> scope_;
  TMVRLocalSession session_;
  std::unique_ptr<TMVRLocalCursor> cursor_;
};

// With no fields there are no null flags or data, leaving the 6 bytes of the record id at offset 0
// and one more byte: 0 + 6 + 1 = 7, where calculated fields begin. The upper-case name also shows
// that table names are matched without regard to case.
TEST_F(LocalCursorTest, TableWithoutFieldsHasTheRecordIdAtOffsetZero) {
  Table("empty");
  TMVRLocalCursor& cursor = Open("EMPTY");
  EXPECT_EQ(cursor.RecordDataSize, 0);
  EXPECT_EQ(cursor.BookmarkOffset, 0);
  EXPECT_EQ(cursor.InternalBufferSize, 6);
  EXPECT_EQ(cursor.RecordBufferSize, 7);
  EXPECT_EQ(cursor.CalcFieldsOffset, 7);
}

// Null flags come first, then the field data, then the record id. The data ends where the last
// field ends, so the expected size is derived from that field's offset and size instead of a fixed
// number.
TEST_F(LocalCursorTest, LayoutFollowsTheLastField) {
  testing::FakeTable& table = Table("baby");
  table.fields.AddField("id", testing::kAdvancedInteger);
  table.fields.AddField("flash", testing::kAdvancedBlob);
  table.fields.CalculateLayout();
  TMVRLocalCursor& cursor = Open("baby");
  const TMVRFieldDef& last = cursor.TableFieldDefs.Field(1);
  EXPECT_EQ(cursor.RecordDataSize, last.MemoryOffset + last.MemoryDataSize);
  EXPECT_EQ(cursor.FirstFieldOffset, 1);  // one null-flag byte
  EXPECT_EQ(cursor.BookmarkOffset, cursor.RecordDataSize);
  // 7 is the 6-byte record id and the one byte after it, the same surplus as in a table without
  // fields.
  EXPECT_EQ(cursor.RecordBufferSize, cursor.RecordDataSize + 7);
  EXPECT_EQ(cursor.FieldDefs.Field(1).FieldNoReference, 1);
}

TEST_F(LocalCursorTest, FirstThenNextOnAnEmptyTableIsEof) {
  testing::FakeTable& table = Table("baby");
  table.fields.AddField("id", testing::kAdvancedInteger);
  table.fields.CalculateLayout();
  TMVRLocalCursor& cursor = Open("baby");
  std::uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.CurrentBuffer = buffer;
  cursor.First();
  // 2 is the end-of-table result; 0 would mean a delivered record.
  EXPECT_EQ(cursor.GetRecord(1), 2);
  cursor.FreeRecordBuffer(buffer);
  // Freeing also clears the caller's pointer.
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(LocalCursorTest, RecordsComeInNaturalOrderWithTheirNullFlags) {
  testing::FakeTable& table = Table("baby");
  table.fields.AddField("id", testing::kAdvancedInteger);
  table.fields.AddField("other", testing::kAdvancedInteger);
  table.fields.CalculateLayout();
  // Field 1 is left out and so stays null; the second record sets it to 5. The reads below expect
  // false for the first and true for the second.
  table.AddRecord({{0, 11}});
  table.AddRecord({{0, 22}, {1, 5}});
  TMVRLocalCursor& cursor = Open("baby");
  std::uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.InitInternalBuffer(buffer);
  EXPECT_EQ(buffer[0], 0xFF);  // every field null after InitRecord
  cursor.CurrentBuffer = buffer;
  cursor.First();
  std::int32_t value = 0;
  ASSERT_EQ(cursor.GetRecord(1), 0);
  EXPECT_TRUE(cursor.ReadField(0, &value, buffer));
  EXPECT_EQ(value, 11);
  EXPECT_FALSE(cursor.ReadField(1, &value, buffer));
  ASSERT_EQ(cursor.GetRecord(1), 0);
  // Slots count from 0, so the second record is in slot 1.
  EXPECT_EQ(cursor.CurrentRecordID.Slot, 1);
  EXPECT_TRUE(cursor.ReadField(1, &value, buffer));
  EXPECT_EQ(value, 5);
  EXPECT_EQ(cursor.GetRecord(1), 2);
  // The table has fields 0 and 1, so 2 is the first number out of range.
  EXPECT_EQ(NativeCodeOf([&] { cursor.ReadField(2, &value, buffer); }), 10005);
  TMVRCursorPosition saved;
  // Saved after the end was reached. First then moves the cursor away, and restoring has to bring
  // the end state back, not just a record id.
  cursor.SaveCursorPosition(saved);
  cursor.First();
  cursor.RestoreCursorPosition(saved);
  EXPECT_TRUE(cursor.IsEOF);
  cursor.FreeRecordBuffer(buffer);
}

// Opens several streams on one BLOB field. Readers may share it and may stand beside one writer,
// but a second writer is refused, and writing or resizing through a reader fails.
TEST_F(LocalCursorTest, BlobModesAndFieldNumbersAreChecked) {
  testing::FakeTable& table = Table("baby");
  table.fields.AddField("flash", testing::kAdvancedBlob);
  table.fields.CalculateLayout();
  table.AddRecord({}, {{0, std::vector<std::uint8_t>(5000, 7)}});
  TMVRLocalCursor& cursor = Open("baby");
  std::uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.CurrentBuffer = buffer;
  cursor.First();
  ASSERT_EQ(cursor.GetRecord(1), 0);
  // Field 1 does not exist here; the only field is 0.
  EXPECT_EQ(NativeCodeOf([&] { cursor.OpenBlob(false, false, 1, 1, true); }), 10110);
  TMVRLocalBLOBStream& first = cursor.OpenBlob(false, false, 0, 1, true);
  TMVRLocalBLOBStream& second = cursor.OpenBlob(false, false, 0, 1, true);  // two readers are fine
  EXPECT_EQ(first.GetSize(), 5000);
  std::uint8_t byte = 0;
  EXPECT_EQ(NativeCodeOf([&] { second.Write(&byte, 1); }), 10115);
  EXPECT_EQ(NativeCodeOf([&] { second.SetSize64(0); }), 10116);
  TMVRLocalBLOBStream& writer = cursor.OpenBlob(false, true, 0, 2, false);
  EXPECT_EQ(NativeCodeOf([&] { cursor.OpenBlob(false, true, 0, 2, false); }), 10115);
  // Two readers and one writer: the refused open left no stream behind.
  EXPECT_EQ(cursor.OpenBlobCount(), 3u);
  writer.Write("abc", 3);
  EXPECT_EQ(NativeCodeOf([&] { cursor.CloseBlob(3); }), 10118);
  // A single call ends all three streams, which were opened on field 0. The count drops to zero
  // and the writer's value is stored.
  cursor.CloseBlob(0);
  EXPECT_EQ(cursor.OpenBlobCount(), 0u);
  EXPECT_EQ(table.stored_blobs, 1);  // the written value went back into the record
  cursor.FreeRecordBuffer(buffer);
}

TEST_F(LocalCursorTest, NullBlobReadsAsEmpty) {
  testing::FakeTable& table = Table("baby");
  table.fields.AddField("flash", testing::kAdvancedBlob);
  table.fields.CalculateLayout();
  table.AddRecord({});
  TMVRLocalCursor& cursor = Open("baby");
  std::uint8_t* buffer = cursor.AllocateRecordBuffer();
  cursor.CurrentBuffer = buffer;
  cursor.First();
  ASSERT_EQ(cursor.GetRecord(1), 0);
  // Asks only whether the field has a value, so no destination is passed. A null field gives
  // false, while opening it as a BLOB still works and yields size 0.
  EXPECT_FALSE(cursor.ReadField(0, nullptr, buffer));
  EXPECT_EQ(cursor.OpenBlob(false, false, 0, 1, true).GetSize(), 0);
  cursor.FreeRecordBuffer(buffer);
}

// The cursor has neither a session nor a table. Each call must report its own code instead of
// following a null pointer.
TEST_F(LocalCursorTest, CallsWithoutATableAreNilPointerErrors) {
  TMVRLocalCursor cursor;
  EXPECT_EQ(NativeCodeOf([&] { cursor.InitFieldDefs(); }), 10113);
  EXPECT_EQ(NativeCodeOf([&] { cursor.GetRecord(1); }), 10114);
  EXPECT_EQ(NativeCodeOf([&] { cursor.OpenBlob(false, false, 0, 1, true); }), 10120);
  EXPECT_EQ(NativeCodeOf([&] { cursor.CloseBlob(0); }), 10121);
  EXPECT_EQ(NativeCodeOf([&] { cursor.OpenTable(); }), 20151);
}

// Two cursors on one table, named in different case, share a single TableData. Destroying a cursor
// gives up its share without an explicit CloseTable: the count stays at 1 after the first and
// reaches 0 after the second.
TEST_F(LocalCursorTest, SharedTableDataIsReleasedByTheLastCursor) {
  Table("baby");
  Open("baby");
  auto second = std::make_unique<TMVRLocalCursor>();
  second->Session = &session_;
  second->TableName = "BABY";
  second->OpenTable();
  EXPECT_EQ(second->TableData, cursor_->TableData);
  // Fetched from the session, not from a cursor, so it can still be asked for its count once both
  // cursors are gone.
  auto* data = static_cast<testing::FakeDatabaseData*>(session_.DatabaseData);
  second.reset();
  EXPECT_EQ(data->OpenTableCount(), 1u);
  cursor_.reset();
  EXPECT_EQ(data->OpenTableCount(), 0u);
}

TEST_F(LocalCursorTest, SetIndexNameResolvesTheObjectId) {
  testing::FakeTable& table = Table("baby");
  table.fields.AddField("id", testing::kAdvancedInteger);
  table.fields.CalculateLayout();
  // The collection returns its general item type; the cast gives access to the index's own
  // setters.
  auto& index = static_cast<TMVRIndexDef&>(table.indexes.InternalAddCreated());
  index.SetName("ById");
  index.SetObjectID(42);
  TMVRLocalCursor& cursor = Open("baby");
  cursor.SetIndexName("BYID");
  EXPECT_EQ(cursor.IndexID, 42);
  // An unknown name is not an error: the id falls back to -1, replacing the 42 found before.
  cursor.SetIndexName("none");
  EXPECT_EQ(cursor.IndexID, -1);
}

}  // namespace
}  // namespace mvr
