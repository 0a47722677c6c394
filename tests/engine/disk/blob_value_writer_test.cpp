// A BLOB value written block by block: the same stored layout as the value
// written whole, its pages in the file as they fill, and a rollback that
// frees them.
#include "engine/disk/blob_value_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/free_space_manager.h"
#include "tests/engine/disk/blob_test_support.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;
using testing::ScratchDir;
using testing::Value;

constexpr std::int32_t kSession = 0;

// A block size of 0 is not used here; the field takes the value as given, and algorithm 0 means
// the bytes are stored uncompressed.
struct Setting {
  std::uint16_t page_size;
  std::uint8_t algorithm;
  std::int32_t block_size;
};

// A database with table "t" (one BLOB field of the setting) open on `file`.
struct BlobDatabase {
  // The database is created and closed first, then opened through a catalog, and the table is made
  // in that open catalog. Mode goes with the algorithm: 0 for uncompressed data, 6 otherwise. The
  // record buffer comes last because the table lays it out.
  BlobDatabase(const std::string& file, const Setting& setting) {
    DatabaseCreateOptions options;
    options.page_size = setting.page_size;
    DatabaseCatalog::CreateDatabase(file, TMVRPassword(), options);
    catalog = std::make_unique<DatabaseCatalog>(file, TMVRPassword(), false);
    TMVRFieldDefs fields;
    TMVRFieldDef& data = fields.AddField("Data", 31);
    data.BlobCompressionAlgorithm = setting.algorithm;
    data.BlobCompressionMode = setting.algorithm == 0 ? 0 : 6;
    data.BlobBlockSize = setting.block_size;
    table = TMVRDiskTable::Create(*catalog, "t", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
    record = table->NewRecordBuffer();
  }
  // The buffer is released while the table still exists, since members are destroyed after this
  // body has run.
  ~BlobDatabase() { table->ReleaseRecordBuffer(record); }
  TMVRDiskPageManager& Pages() { return catalog->PageManager(); }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // table goes before the catalog it was created in.
  std::unique_ptr<DatabaseCatalog> catalog;
  std::unique_ptr<TMVRDiskTable> table;
  std::vector<std::uint8_t> record;
};

// The file's bytes with every page's version field taken as 0 (versions
// start from a random number in each process).
std::vector<std::uint8_t> FileBytes(const std::string& file, const Setting& setting) {
  // The bytes are read before the catalog is opened, so opening the file for its first page offset
  // cannot change what is compared.
  std::vector<std::uint8_t> bytes = testing::ReadAll(file);
  std::int64_t first = 0;
  {
    DatabaseCatalog catalog(file, TMVRPassword(), true);
    first = catalog.PageManager().FirstPageOffset();
  }
  // The loop steps through whole pages from the first page offset and clears four bytes in each.
  // Bytes before that offset are compared as they are, and a tail shorter than a page is not
  // touched.
  for (std::size_t at = static_cast<std::size_t>(first); at + setting.page_size <= bytes.size();
       at += setting.page_size) {
    std::memset(bytes.data() + at + page_header::kVersionOffset, 0, 4);
  }
  return bytes;
}

// This is the reference side of the layout comparison: the value passes through a stream and the
// record buffer, and inserting the record puts it on pages.
void StoreWhole(const std::string& file, const Setting& setting, const std::vector<std::uint8_t>& value) {
  BlobDatabase db(file, setting);
  auto holder = db.table->OpenBlobStream(kSession, db.record, 0, true);
  if (!value.empty()) holder.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
  db.table->BlobManager()->StoreBlobValue(db.record, 0, holder);
  db.table->InsertRecord(kSession, db.record);
}

// An empty value never enters the loop, so the writer is handed over without a single Write.
// Otherwise the last piece is cut to what remains: 448 bytes in pieces of 100 end with one of 48.
void StoreInPieces(const std::string& file, const Setting& setting, const std::vector<std::uint8_t>& value,
                   std::size_t piece) {
  BlobDatabase db(file, setting);
  auto writer = db.table->OpenBlobWriter(kSession, 0);
  for (std::size_t at = 0; at < value.size(); at += piece) {
    writer->Write(value.data() + at, std::min(piece, value.size() - at));
  }
  db.table->BlobManager()->StoreWrittenBlob(db.record, 0, *writer);
  db.table->InsertRecord(kSession, db.record);
}

// The file is opened afresh, so the value comes from what was stored and not from state of the
// writing catalog. The result stays empty when no record is delivered. The stream ends with its
// block, before the record buffer is released.
std::vector<std::uint8_t> ReadBack(const std::string& file) {
  DatabaseCatalog catalog(file, TMVRPassword(), true);
  auto table = TMVRDiskTable::Open(catalog, "t", kSession);
  std::vector<std::uint8_t> record = table->NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  table->GetRecord(kSession, request);
  std::vector<std::uint8_t> value;
  if (request.Result == TMVRGetResult::kDelivered) {
    auto holder = table->OpenBlobStream(kSession, record, 0, false);
    value.resize(static_cast<std::size_t>(holder.Blob->GetSize()));
    if (!value.empty()) holder.Blob->ReadBuffer(value.data(), static_cast<std::int32_t>(value.size()));
  }
  table->ReleaseRecordBuffer(record);
  return value;
}

TEST(BlobValueWriterTest, StoresTheLayoutOfTheWholeValue) {
  // 512-byte pages hold 472 data bytes: a value shares a page below 448
  // stored bytes; a large value's first page holds 440 of them.
  struct Case {
    std::size_t size;
    Setting setting;
    std::size_t piece;
    const char* what;
  };
  const Case cases[] = {
      {0, {512, 0, 4096}, 100, "empty"},
      {447, {512, 0, 4096}, 100, "the longest shared value"},
      {448, {512, 0, 4096}, 1, "the shortest large value, byte by byte"},
      {440 + 472 * 9, {512, 0, 4096}, 472, "pages filled exactly: the list starts a page"},
      {20000, {512, 0, 1000}, 333, "uncompressed, list over several pages"},
      {300000, {1024, 1, 4096}, 10000, "compressed, pieces across blocks"},
      {250000, {4096, 2, 102400}, 250000, "one piece of several blocks"},
  };
  ScratchDir dir;
  // Both files are created anew for each case by the same sequence of steps, differing just in how
  // the value arrives, so any other difference in their bytes comes from the writer. The limit is
  // sharp: 447 bytes share a page, while 448 plus the 32 bytes in front of them make 480 and need
  // two pages of 472.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> value = Value(c.size, static_cast<std::uint32_t>(c.size));
    StoreWhole(dir.File("whole.mvr"), c.setting, value);
    StoreInPieces(dir.File("pieces.mvr"), c.setting, value, c.piece);
    EXPECT_TRUE(FileBytes(dir.File("pieces.mvr"), c.setting) == FileBytes(dir.File("whole.mvr"), c.setting));
    EXPECT_TRUE(ReadBack(dir.File("pieces.mvr")) == value);
  }
}

TEST(BlobValueWriterTest, WritesEachFullPageAtOnce) {
  ScratchDir dir;
  BlobDatabase db(dir.File("a.mvr"), {512, 0, 4096});
  auto writer = db.table->OpenBlobWriter(kSession, 0);
  // The first page takes 440 of these 94400 bytes. The remaining 93960 fill 199 pages and leave 32
  // bytes on one more, which makes 201 pages, of which 199 can be written out before the value is
  // finished.
  const std::vector<std::uint8_t> value = Value(200 * 472, 3);
  writer->Write(value.data(), value.size());
  // Held until the end: the first page (header, locator) and the last.
  const TMVRSortedPageList* pending = db.Pages().SessionPages(kSession);
  ASSERT_NE(pending, nullptr);
  EXPECT_EQ(pending->Count(), 2);
  EXPECT_GE(db.Pages().FreeSpace().FindLastUsedPage(), 200);
}

// The value needs 101 data pages: 440 bytes on the first, 99 full pages and 32 bytes on the last.
// Its 101 page numbers take 404 bytes and fit behind those 32. The record is not inserted, so the
// session's rollback alone has to give the pages back.
TEST(BlobValueWriterTest, RollbackFreesTheWrittenPages) {
  ScratchDir dir;
  BlobDatabase db(dir.File("a.mvr"), {512, 0, 4096});
  const std::int32_t before = db.Pages().FreeSpace().FindLastUsedPage();
  auto writer = db.table->OpenBlobWriter(kSession, 0);
  const std::vector<std::uint8_t> value = Value(100 * 472, 4);
  writer->Write(value.data(), value.size());
  db.table->BlobManager()->StoreWrittenBlob(db.record, 0, *writer);
  db.table->ReleaseRecordBuffer(db.record);
  EXPECT_GT(db.Pages().FreeSpace().FindLastUsedPage(), before + 100);
  db.Pages().Rollback(kSession);
  EXPECT_EQ(db.Pages().FreeSpace().FindLastUsedPage(), before);
}

TEST(BlobValueWriterTest, OnlyAddedPagesAndTheEndAreWritable) {
  ScratchDir dir;
  BlobDatabase db(dir.File("a.mvr"), {512, 0, 4096});
  TMVRBlobPageWriter pages(db.Pages(), kSession);
  const std::vector<std::uint8_t> bytes = Value(1000, 5);
  // These 1000 bytes go past the first page, so the position tested next lies on a later one.
  // Seeking to the current end is allowed, whether counted from the beginning or from the end.
  pages.WriteBuffer(bytes.data(), 1000);
  EXPECT_EQ(pages.Seek(std::int64_t{1000}, platform::TSeekOrigin::soBeginning), 1000);
  EXPECT_EQ(pages.Seek(std::int64_t{0}, platform::TSeekOrigin::soEnd), 1000);
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"seek back", [&] { pages.Seek(std::int64_t{999}, platform::TSeekOrigin::soBeginning); }},
      {"seek past the end", [&] { pages.Seek(std::int64_t{1}, platform::TSeekOrigin::soCurrent); }},
      {"cut", [&] { pages.SetSize64(10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NativeCodeOf(c.run), project_errors::kBlobWriterAppendsOnly);
  }
  // The refused calls left the writer usable: the value can still be finished with its 1000 bytes.
  // The rollback then clears the session for the page checks below.
  pages.FinishLarge(0, 1000);
  db.Pages().Rollback(kSession);

  // A page the session added and holds twice, and one it did not add.
  PageRef added = PageRef::Add(db.Pages(), kSession, kPageTypeTableBlob);
  // This second hold on the same page is what makes WriteAhead refuse. Once it is released the
  // same call succeeds and leaves the reference empty, so the page must not be used through it
  // afterwards.
  TMVRPage* twice = db.Pages().GetPage(kSession, added->page_no, true, kPageTypeTableBlob);
  EXPECT_EQ(NativeCodeOf([&] { added.WriteAhead(); }), project_errors::kPageNotWritableAhead);
  db.Pages().ReleasePage(*twice);
  added.WriteAhead();
  EXPECT_FALSE(added);
  // The table's metadata page serves as a page that was there before this session's changes. A
  // single hold on it is not enough for WriteAhead, because the session did not add it.
  const std::int32_t committed = db.catalog->Tables().Entries().front().metadata_start_page_no;
  PageRef read = PageRef::Get(db.Pages(), kSession, committed, true, 255);
  EXPECT_EQ(NativeCodeOf([&] { read.WriteAhead(); }), project_errors::kPageNotWritableAhead);
  read.Release();
  db.Pages().Rollback(kSession);
}

}  // namespace
}  // namespace mvr
