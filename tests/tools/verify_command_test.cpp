/*
 * Runs the verify subcommand on databases made through the engine's write road and expects sound
 * ones to pass and damaged ones to fail with a given native code. Most damage tests follow one
 * order: CreateSample writes the file, Locate finds page numbers through a read-only catalog,
 * Patch overwrites a few bytes in place, and ExpectDamage runs the tool and checks its message.
 * The catalogs of the first two steps are closed on return, so the patch works on a finished file.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/core/btree/btree_page.h"
#include "engine/core/page_header.h"
#include "tests/tools/table_fixture.h"

namespace mvrdb {
namespace {

using testing::MetadataBytes;
using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kPageSize = 1024;
constexpr const char* kPasswordVar = "MVR_VERIFY_TEST_PW";
constexpr int kIndexStateMismatch = 20292;

// Repeatable bytes that differ by seed, each sum cut to its low 8 bits. The term i * 7 alone would
// repeat every 256 bytes; i >> 7 adds 2 per 256 bytes, so with seed 1 byte 0 is 31 and byte 256 is
// 33.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 7));
  return bytes;
}

// The order of the calls fixes the field numbers that CreateSample and Locate use: 0 for id, 1 for
// name, 2 for photo.
void DefinePeople(mvr::TMVRTableMetadata& m) {
  m.Fields.AddField("id", 7);
  m.Fields.AddField("name", 2, 30);
  mvr::TMVRFieldDef& photo = m.Fields.AddField("photo", 31);
  photo.BlobCompressionAlgorithm = 1;
  photo.BlobCompressionMode = 6;
  photo.BlobBlockSize = 2000;
}

// Where things are in a file, found through the read road.
struct Layout {
  std::int64_t first_page_offset = 0;
  // The page numbers stay -1 when Locate does not find the page.
  std::int32_t record_index_root = -1;
  std::int32_t first_record_page = -1;
  std::int32_t large_blob_page = -1;

  // Holds only for files created with kPageSize: page 3 starts 3072 bytes after first_page_offset.
  // The product is widened first so that it cannot overflow 32 bits.
  std::int64_t PageOffset(std::int32_t page_no) const {
    return first_page_offset + std::int64_t{page_no} * kPageSize;
  }
};

// Opening for both reading and writing keeps the existing contents; an output-only stream would
// truncate the file. The stream closes on return, so the bytes are written out before the tool
// runs.
void Patch(const std::string& path, std::int64_t offset, const Bytes& bytes) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The buffer starts zeroed, so bytes past the end of the file come back as 0.
Bytes ReadAt(const std::string& path, std::int64_t offset, std::size_t count) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  Bytes bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  return bytes;
}

class VerifyCommandTest : public testing::TableDatabaseTest {
 protected:
  // Table "people": 60 records of which 12 are deleted again (gaps), small
  // BLOBs sharing pages and every tenth one large, some NULL; table "empty"
  // without records.
  void CreateSample(const mvr::TMVRPassword& password = {}) {
    CreateDatabase(password, kPageSize);
    // The catalog is declared before the builders and so destroyed after them, as TableBuilder
    // requires.
    auto catalog = OpenForWriting();
    TableBuilder people(*catalog, "people", DefinePeople);
    std::vector<mvr::TMVRRecordID> ids;
    for (std::int32_t n = 0; n < 60; ++n) {
      people.Begin();
      people.Set<std::int32_t>(0, n);
      people.SetText(1, "person " + std::to_string(n));
      // Records 3, 10, 17 and so on up to 59 get no BLOB, which takes in record 10 although it is
      // a multiple of ten. Records 0, 20, 30, 40 and 50 get 5000 bytes, the others 41 to 98.
      if (n % 7 != 3) people.SetBlob(2, Pattern(n % 10 == 0 ? 5000 : 40 + n, static_cast<std::uint8_t>(n)));
      ids.push_back(people.Insert());
    }
    // Deletes 2, 7, 12 and so on up to 57. No multiple of ten is among them, so record 20, which
    // Locate looks for, stays.
    for (std::int32_t n = 2; n < 60; n += 5) people.Delete(ids[static_cast<std::size_t>(n)]);
    TableBuilder empty(*catalog, "empty", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("x", 7); });
  }

  // Works only on the file of CreateSample. It reads all records of "people" in the order the
  // engine delivers them and takes the first record's page and the BLOB page of record 20.
  Layout Locate(const mvr::TMVRPassword& password = {}) {
    Layout layout;
    mvr::DatabaseCatalog catalog(path, password, true);
    layout.first_page_offset = catalog.PageManager().FirstPageOffset();
    auto table = mvr::TMVRDiskTable::Open(catalog, "people", 0);
    layout.record_index_root = table->RecordManager().RecordPageIndex().RootPageNo();
    std::vector<std::uint8_t> record = table->NewRecordBuffer();
    mvr::TMVRGetRecordRequest request;
    request.RecordBuffer = record;
    // The same request is passed to each call, so the scan goes on from the record before; a
    // result other than kDelivered ends it.
    for (table->GetRecord(0, request); request.Result == mvr::TMVRGetResult::kDelivered;
         table->GetRecord(0, request)) {
      if (layout.first_record_page < 0) layout.first_record_page = request.RecordID.PageNo;
      const std::int32_t n =
          mvr::LoadLE<std::int32_t>(record.data() + table->FieldDefs().Field(0).MemoryOffset);
      const std::uint8_t* reference = record.data() + table->FieldDefs().Field(2).MemoryOffset;
      // Record 20 holds one of the 5000-byte values and is not deleted. The first four bytes of
      // its stored BLOB reference are read as a page number.
      if (n == 20) layout.large_blob_page = mvr::LoadLE<std::int32_t>(reference);
    }
    table->ReleaseRecordBuffer(record);
    return layout;
  }

  ToolRun Verify(bool with_password = false) {
    std::vector<std::string> args = {"verify", path};
    if (with_password) args.insert(args.end(), {"--password-env", kPasswordVar});
    return RunTool(args);
  }

  // Runs without a password, so it suits unencrypted files only. The message must begin with the
  // table's name: rfind from position 0 can match only at the start.
  void ExpectDamage(int code, const std::string& table = "people") {
    ToolRun run = Verify();
    EXPECT_EQ(run.status, kExitFailure) << run.out;
    EXPECT_EQ(NativeCodeIn(run.err), code) << run.err;
    EXPECT_EQ(run.err.rfind("Table '" + table + "' is damaged: ", 0), 0u) << run.err;
  }
};

TEST_F(VerifyCommandTest, SoundFilePassesWithASummary) {
  CreateSample();
  ToolRun run = Verify();
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // 60 records less 12 deleted; of the 48 left, 41 hold a BLOB value.
  EXPECT_NE(run.out.find("Table people: 48 records on "), std::string::npos) << run.out;
  // Nine records were given no BLOB, and two of them, 17 and 52, are deleted: 48 - 7 = 41.
  EXPECT_NE(run.out.find(" record pages, 41 BLOB values ("), std::string::npos) << run.out;
  EXPECT_NE(
      run.out.find("Table empty: 0 records on 0 record pages, 0 BLOB values (0 bytes), 0 small BLOB pages\n"),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Sound: 2 tables, 48 records, 41 BLOB values, not encrypted\n"), std::string::npos)
      << run.out;
}

// 512-byte pages: 5000 records on 98 pages need a record page index of two levels;
// whole pages emptied by deletes leave the index.
TEST_F(VerifyCommandTest, DeepIndexWithEmptiedPagesPasses) {
  CreateDatabase({}, 512);
  {
    // The inner block closes the table and the catalog before the tool opens the file.
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "many", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("n", 8); });
    std::vector<mvr::TMVRRecordID> ids;
    for (std::int64_t n = 0; n < 5000; ++n) {
      table.Begin();
      table.Set<std::int64_t>(0, n);
      ids.push_back(table.Insert());
    }
    // The 400 deleted records were inserted one after another, so they empty whole pages instead
    // of leaving scattered gaps; 4600 remain.
    for (std::size_t n = 300; n < 700; ++n) table.Delete(ids[n]);
  }
  ToolRun run = Verify();
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("Sound: 1 tables, 4600 records, 0 BLOB values, not encrypted\n"), std::string::npos)
      << run.out;
  mvr::DatabaseCatalog catalog(path, {}, true);
  auto table = mvr::TMVRDiskTable::Open(catalog, "many", 0);
  mvr::TMVRKeyPath key_path;
  ASSERT_TRUE(table->RecordManager().RecordPageIndex().First(0, key_path));
  // Guards the test itself: with a single-level index the run above would pass without reading any
  // inner page.
  EXPECT_GE(key_path.Depth(), 2) << "the index has inner pages";
}

TEST_F(VerifyCommandTest, EveryCipherPassesAndChecksPageChecksums) {
  for (std::uint8_t cipher = 0; cipher < 8; ++cipher) {
    SCOPED_TRACE("cipher " + std::to_string(cipher));
    const mvr::TMVRPassword password{"verify pw", cipher};
    // Each round creates the database anew at the same path, so the byte changed in one round does
    // not reach the next.
    CreateSample(password);
    setenv(kPasswordVar, "verify pw", 1);
    ToolRun run = Verify(true);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.out.find("Sound: 2 tables, 48 records, 41 BLOB values, page checksums checked\n"),
              std::string::npos)
        << run.out;
    // One byte of a record page's data changed: its checksum no longer fits.
    const Layout layout = Locate(password);
    const std::int64_t at = layout.PageOffset(layout.first_record_page) + 100;
    // The XOR flips one bit, so the byte changes whatever value it had.
    Patch(path, at, {static_cast<std::uint8_t>(ReadAt(path, at, 1)[0] ^ 0x40)});
    run = Verify(true);
    EXPECT_EQ(run.status, kExitFailure);
    // The password is still accepted, so the code is not the 30445 of a wrong password.
    EXPECT_EQ(NativeCodeIn(run.err), 30446) << run.err;
  }
  unsetenv(kPasswordVar);
}

TEST_F(VerifyCommandTest, RecordPageOfAnotherTable) {
  CreateSample();
  const Layout layout = Locate();
  Bytes owner(4);
  mvr::StoreLE<std::int32_t>(owner.data(), 999);
  // Only the owner field changes; the page's records and its index entry still agree, so the owner
  // alone must be noticed.
  Patch(path, layout.PageOffset(layout.first_record_page) + mvr::page_header::kOwnerTableOffset, owner);
  ExpectDamage(kIndexStateMismatch);
}

// The root of the small record page index is a leaf: entries of a 4-byte
// page number and a 2-byte record count, after the 18-byte page header.
TEST_F(VerifyCommandTest, IndexCountThatDisagreesWithThePage) {
  CreateSample();
  const Layout layout = Locate();
  const std::int64_t first_entry =
      layout.PageOffset(layout.record_index_root) + 40 + mvr::TMVRBTreePage::kHeaderSize;
  const Bytes entry = ReadAt(path, first_entry, 6);
  // Adds one to the low byte of the count and keeps the page number: a count of 9, stored as 9 and
  // 0, becomes 10 and 0.
  Patch(path, first_entry + 4, {static_cast<std::uint8_t>(entry[4] + 1), entry[5]});
  ExpectDamage(kIndexStateMismatch);
}

TEST_F(VerifyCommandTest, IndexKeysOutOfOrder) {
  CreateSample();
  const Layout layout = Locate();
  const std::int64_t first_entry =
      layout.PageOffset(layout.record_index_root) + 40 + mvr::TMVRBTreePage::kHeaderSize;
  const Bytes two = ReadAt(path, first_entry, 12);
  // Two ascending keys must be there, or the swap would not put them out of order.
  ASSERT_LT(mvr::LoadLE<std::int32_t>(two.data()), mvr::LoadLE<std::int32_t>(two.data() + 6));
  Bytes swapped(two.begin() + 6, two.end());
  // Whole 6-byte entries change places, so each count stays with its page and only the order is
  // wrong: keys 3, 9 become 9, 3.
  swapped.insert(swapped.end(), two.begin(), two.begin() + 6);
  Patch(path, first_entry, swapped);
  ExpectDamage(mvr::project_errors::kIndexKeysOutOfOrder);
}

// The record page index root claims 8-byte keys: the tree no longer reads.
TEST_F(VerifyCommandTest, MalformedIndexPage) {
  CreateSample();
  const Layout layout = Locate();
  Patch(path, layout.PageOffset(layout.record_index_root) + 40 + 12, {8});
  ExpectDamage(mvr::project_errors::kIndexPageMalformed);
  // Dump reads the same index and must fail with the same code instead of printing part of the
  // table as a success.
  ToolRun dump = RunTool({"dump", path, "people"});
  EXPECT_EQ(dump.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(dump.err), mvr::project_errors::kIndexPageMalformed) << dump.err;
}

TEST_F(VerifyCommandTest, DamagedLargeBlob) {
  CreateSample();
  const Layout layout = Locate();
  // Without this check a page number of -1 would send the patch to a wrong place in the file.
  ASSERT_GT(layout.large_blob_page, 0);
  const std::int64_t at = layout.PageOffset(layout.large_blob_page) + 40 + 300;
  Patch(path, at, {static_cast<std::uint8_t>(ReadAt(path, at, 1)[0] ^ 0xFF)});
  ExpectDamage(10087);  // the compressed block no longer decodes
}

// The state's record count and the page index must agree; the metadata
// stream must end right after the page-index roots.
TEST_F(VerifyCommandTest, StateAndMetadataDisagreements) {
  CreateDatabase({}, kPageSize);
  mvr::TMVRTableMetadata m;
  m.Fields.AddField("x", 7);
  m.Fields.CalculateLayout();
  // The state claims 5 records while no record is ever inserted.
  AddTable("counted", m, 5);
  ExpectDamage(20292, "counted");

  // Starts a new database, so "trailing" is its only table and the damage of "counted" cannot be
  // reported first.
  CreateDatabase({}, kPageSize);
  Bytes metadata = MetadataBytes(m);
  // One byte too many after an otherwise complete metadata stream.
  metadata.push_back(0);
  mvr::TMVRTableState state;
  state.AutoincCounters = {0};
  AddRawTable("trailing", metadata, state.Save());
  ExpectDamage(mvr::project_errors::kMetadataMalformed, "trailing");
}

TEST_F(VerifyCommandTest, UsageAndUnopenableFile) {
  EXPECT_EQ(RunTool({"verify"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"verify", "--help"}).status, kExitOk);
  CreateSample();
  // Changes the first byte of the file, so the failure comes on opening it, before any table is
  // checked.
  Patch(path, 0, {'X'});
  ToolRun run = Verify();
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 10470) << run.err;
}

}  // namespace
}  // namespace mvrdb
