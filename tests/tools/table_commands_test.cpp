/*
 * Runs the tool's tables, schema, dump and verify commands through RunTool and checks their exit
 * status, standard output and error text. The databases are built with the engine itself in a
 * fresh temporary directory, and each catalog goes out of scope before the tool runs on its file.
 * The fixture tests share one three-record table, while the last test builds its own table with a
 * field for each type number from 1 to 36. The damage tests use the engine to find a page's file
 * offset, patch bytes there with a plain file stream, and expect verify to report a particular
 * native error.
 */
#include <cryptopp/sha.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "tests/tools/tool_run.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

using testing::RunTool;
using testing::ToolRun;

std::string Sha256Hex(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(digest, bytes.data(), bytes.size());
  std::ostringstream out;
  // The width applies to one insertion only, so it is set again for each byte; without it 0x0A
  // would print as "a" instead of "0a". The cast to int is needed because a uint8_t would be
  // written as a character.
  for (std::uint8_t b : digest) out << std::hex << std::setw(2) << std::setfill('0') << int(b);
  return out.str();
}

// Gives each test a new database with the table "baby". Its three records differ on purpose: the
// second has no Name, and only the first has a value in flash. Expected output in the tests
// depends on these values and on the field order.
class TableCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvr_tables_XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's writable buffer, not
    // a constant.
    dir_ = mkdtemp(pattern.data());
    path_ = (dir_ / "db.mvr").string();
    mvr::DatabaseCatalog::CreateDatabase(path_, mvr::TMVRPassword(), {1024, 4, 50});
    mvr::DatabaseCatalog catalog(path_, mvr::TMVRPassword(), false);
    mvr::TMVRFieldDefs fields;
    // Id is never written below. The schema test expects it as AUTOINC, and dump shows 1 for the
    // first record and 2 for the second.
    fields.AddField("Id", 12);
    fields.AddField("Name", 2, 10);
    fields.AddField("Big", 8);
    fields.AddField("Real", 22);
    fields.AddField("When", 27);
    fields.AddField("Yes", 23);
    fields.AddField("Raw", 29, 3);
    fields.AddField("Wide", 4, 5);
    // The returned reference lets the compression settings be changed in the definitions, which
    // has to happen before they are passed to Create. The schema test expects them back as ZLIB
    // and mode 9.
    auto& blob = fields.AddField("flash", 31);
    blob.BlobCompressionAlgorithm = 1;
    blob.BlobCompressionMode = 9;
    auto table = mvr::TMVRDiskTable::Create(catalog, "baby", fields, mvr::TMVRConstraintDefs(),
                                            mvr::TMVRIndexDefs(), 0);
    for (int i = 0; i < 3; ++i) {
      auto record = table->NewRecordBuffer();
      const auto& defs = table->FieldDefs();
      if (i != 1) {
        // 0xE9 is the single CP1252 byte for é. Dump has to turn it into the UTF-8 pair C3 A9.
        char name[11] = "caf\xE9";
        mvr::TMVRBaseFieldManager::WriteRecordField(1, defs, name, record);
      }
      // This is 2^53 + 1. Passed through a double it would become 9007199254740992, and the exact
      // comparison in the dump test would fail.
      const std::int64_t big = 9007199254740993LL;  // not exact as a double
      mvr::TMVRBaseFieldManager::WriteRecordField(2, defs, &big, record);
      const double real = 0.1;
      mvr::TMVRBaseFieldManager::WriteRecordField(3, defs, &real, record);
      // A day number followed by milliseconds within the day: 693595 dumps as 1899-12-31, and
      // 43200123 is 12 hours plus 123 ms, giving 12:00:00.123.
      const std::int32_t when[2] = {693594 + 1, 43200123};
      mvr::TMVRBaseFieldManager::WriteRecordField(4, defs, when, record);
      const std::int16_t yes = 1;
      mvr::TMVRBaseFieldManager::WriteRecordField(5, defs, &yes, record);
      const std::uint8_t raw[4] = {0xAB, 0x01, 0xFF, 0};
      mvr::TMVRBaseFieldManager::WriteRecordField(6, defs, raw, record);
      // 0xD83D and 0xDE00 form a surrogate pair for one character, U+1F600, so dump must join them
      // into the four UTF-8 bytes F0 9F 98 80.
      const char16_t wide[6] = {u'\u00e9', 0xD83D, 0xDE00, 0, 0, 0};
      mvr::TMVRBaseFieldManager::WriteRecordField(7, defs, wide, record);
      if (i == 0) {
        // At 200000 bytes the value is larger than the blob_block_size of 102400 that the schema
        // test expects. The bytes are kept in the fixture so the dump test can hash them.
        blob_.assign(200000, 0);
        for (std::size_t k = 0; k < blob_.size(); ++k) blob_[k] = static_cast<std::uint8_t>(k * 31 / 7);
        // The stream is opened for field index 8 of this record, filled, and then stored back into
        // the record buffer. This must come before InsertRecord, because the buffer carries the
        // reference to the BLOB.
        auto writer = table->OpenBlobStream(0, record, 8, true);
        writer.Blob->WriteBuffer(blob_.data(), static_cast<std::int32_t>(blob_.size()));
        table->BlobManager()->StoreBlobValue(record, 8, writer);
      }
      table->InsertRecord(0, record);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
  // Content of flash in the first record, filled by SetUp.
  std::vector<std::uint8_t> blob_;
};

TEST_F(TableCommandsTest, TablesAndSchema) {
  ToolRun run = RunTool({"tables", path_});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "baby\n");
  run = RunTool({"tables", path_, "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "{\"tables\": [{\"name\": \"baby\", \"table_id\": 1}]}\n");
  // The table was created as "baby", so this also checks that the lookup ignores case.
  run = RunTool({"schema", path_, "BABY", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("{\"name\": \"flash\""), std::string::npos);
  EXPECT_NE(run.out.find(
                "\"type\": \"BLOB\", \"base_type\": \"BLOB\", \"size\": 0, \"blob_compression\": \"ZLIB\", "
                "\"blob_compression_mode\": 9, \"blob_block_size\": 102400"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"type\": \"AUTOINC\""), std::string::npos);
  // An unknown table ends with status 1 and an engine error number, unlike the unknown encoding in
  // the dump test, which ends with status 2.
  run = RunTool({"schema", path_, "nope"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("30396"), std::string::npos);
}

TEST_F(TableCommandsTest, DumpPrintsOneObjectPerRecord) {
  ToolRun run = RunTool({"dump", path_, "baby"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string first, second, third, extra;
  std::getline(lines, first);
  std::getline(lines, second);
  std::getline(lines, third);
  // A fourth read must fail, which proves the output has exactly three lines.
  EXPECT_FALSE(std::getline(lines, extra));
  // Comparing the whole line fixes the field order, spacing and number format as well as the
  // values.
  EXPECT_EQ(first,
            "{\"Id\": 1, \"Name\": \"caf\xC3\xA9\", \"Big\": 9007199254740993, \"Real\": 0.1, "
            "\"When\": \"1899-12-31 12:00:00.123\", \"Yes\": true, \"Raw\": \"ab01ff\", "
            "\"Wide\": \"\xC3\xA9\xF0\x9F\x98\x80\", \"flash\": {\"size\": 200000, \"sha256\": \"" +
                Sha256Hex(blob_) + "\"}}");
  EXPECT_NE(second.find("\"Id\": 2, \"Name\": null,"), std::string::npos);
  EXPECT_NE(second.find("\"flash\": null}"), std::string::npos);

  // The offset counts records to skip, so 1 with a limit of 1 yields the second record alone,
  // identical to its line in the full dump.
  run = RunTool({"dump", path_, "baby", "--offset", "1", "--limit", "1"});
  EXPECT_EQ(run.out, second + "\n");
  run = RunTool({"dump", path_, "baby", "--encoding", "CP1252", "--limit", "1"});
  EXPECT_NE(run.out.find("caf\xC3\xA9"), std::string::npos);
  run = RunTool({"dump", path_, "baby", "--encoding", "NO-SUCH-CODE"});
  EXPECT_EQ(run.status, 2);
}

TEST_F(TableCommandsTest, VerifyPassesAndFailsOnDamage) {
  ToolRun run = RunTool({"verify", path_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("baby: 3 records on 1 pages, 1 BLOB values, 0 shared BLOB pages: ok"),
            std::string::npos)
      << run.out;
  // Declared outside the block so the offset outlives the catalog, which is gone before the file
  // is patched.
  std::int64_t index_root_offset = 0;
  {
    mvr::DatabaseCatalog catalog(path_, mvr::TMVRPassword(), true);
    auto table = mvr::TMVRDiskTable::Open(catalog, "baby", 0);
    index_root_offset =
        catalog.PageManager().GetPageOffset(table->RecordManager().RecordPageIndex().RootPageNo());
  }
  // The record page index root claims a key size of 8: the table no longer reads.
  {
    // Opening for both input and output keeps the existing content; output alone would truncate
    // the database.
    std::fstream io(path_, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(index_root_offset + 40 + 12);
    io.put(8);
  }
  run = RunTool({"verify", path_});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Native error: 30980"), std::string::npos) << run.err;
  // Dump has to read the same table, so it must fail too instead of printing partial data with
  // status 0.
  run = RunTool({"dump", path_, "baby"});
  EXPECT_EQ(run.status, 1);
}

// Damage that only the page checksum of an encrypted file shows, and a large
// BLOB whose locator disagrees with its size.
TEST_F(TableCommandsTest, VerifyNamesTheDamage) {
  const std::string encrypted = (dir_ / "encrypted.mvr").string();
  // The text must match the environment variable set below, since the tool is given only the
  // variable's name.
  const mvr::TMVRPassword password("verify me", 1);
  mvr::DatabaseCatalog::CreateDatabase(encrypted, password, {1024, 4, 50});
  std::int64_t record_page_offset = 0;
  {
    mvr::DatabaseCatalog catalog(encrypted, password, false);
    mvr::TMVRFieldDefs fields;
    fields.AddField("Id", 12);
    auto table =
        mvr::TMVRDiskTable::Create(catalog, "t", fields, mvr::TMVRConstraintDefs(), mvr::TMVRIndexDefs(), 0);
    auto record = table->NewRecordBuffer();
    table->InsertRecord(0, record);
    std::int32_t page = -1;
    // Fetches the number of the first record page, which is then converted to a file offset for
    // the patch.
    ASSERT_TRUE(table->RecordManager().RecordPageIndex().FirstPage(0, page));
    record_page_offset = catalog.PageManager().GetPageOffset(page);
  }
  setenv("MVR_TABLES_TEST_PW", "verify me", 1);
  ToolRun run = RunTool({"verify", encrypted, "--password-env", "MVR_TABLES_TEST_PW"});
  // Verify must pass on the intact file first, so that the later failure can be put down to the
  // changed bit.
  ASSERT_EQ(run.status, 0) << run.err;
  {
    std::fstream io(encrypted, std::ios::binary | std::ios::in | std::ios::out);
    io.seekg(record_page_offset + 40 + 1);
    // XOR with 0x10 flips one bit, so the byte is certain to change whatever its encrypted value.
    // Reading moves the file position on, so a second seek is needed to write back to the same
    // place; a stream also needs one between reading and writing.
    const char byte = static_cast<char>(io.get() ^ 0x10);
    io.seekp(record_page_offset + 40 + 1);
    io.put(byte);
  }
  run = RunTool({"verify", encrypted, "--password-env", "MVR_TABLES_TEST_PW"});
  unsetenv("MVR_TABLES_TEST_PW");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Native error: 30446"), std::string::npos) << run.err;

  // The plain file's large BLOB value: one data page cannot hold its size.
  std::int64_t blob_page_offset = 0;
  {
    mvr::DatabaseCatalog catalog(path_, mvr::TMVRPassword(), true);
    auto table = mvr::TMVRDiskTable::Open(catalog, "baby", 0);
    auto record = table->NewRecordBuffer();
    mvr::TMVRGetRecordRequest request;
    request.RecordBuffer = record;
    table->GetRecord(0, request);
    // The reference to the BLOB lies inside the record buffer at the field's memory offset. Its
    // page number leads to the locator patched below.
    const auto reference =
        mvr::TMVRBlobReference::Load(record.data() + table->FieldDefs().Field(8).MemoryOffset);
    // Stops the test if the value is not stored in the form whose locator the patch expects.
    ASSERT_EQ(reference.BlobID, -1);
    blob_page_offset = catalog.PageManager().GetPageOffset(reference.PageNo);
  }
  {
    std::fstream io(path_, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(blob_page_offset + 40 + 22 + 6);  // the locator's DataPageCount
    // The count is stored low byte first, so these four bytes read as 1.
    const char count[4] = {1, 0, 0, 0};
    io.write(count, 4);
  }
  run = RunTool({"verify", path_});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Native error: 30993"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mvrdb

namespace mvrdb {
namespace {

// Every declared type through dump: one record of values, one of NULLs and
// non-finite numbers.
TEST(DumpEveryTypeTest, EachTypeHasItsJsonForm) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mvr_dump_XXXXXX").string();
  const std::filesystem::path dir = mkdtemp(pattern.data());
  const std::string path = (dir / "types.mvr").string();
  mvr::DatabaseCatalog::CreateDatabase(path, mvr::TMVRPassword(), {4096, 4, 10});
  {
    mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword(), false);
    mvr::TMVRFieldDefs fields;
    // Fields are added in type order, so type t sits at index t - 1 and is named "f" plus t. Types
    // 1 to 4, 29 and 30 get size 6, and type 36 gets 38, the length of a GUID text with braces.
    for (std::uint8_t type = 1; type <= 36; ++type) {
      const bool sized = type <= 4 || type == 29 || type == 30;
      fields.AddField(std::string("f").append(std::to_string(type)), type, type == 36 ? 38 : (sized ? 6 : 0));
    }
    auto table = mvr::TMVRDiskTable::Create(catalog, "types", fields, mvr::TMVRConstraintDefs(),
                                            mvr::TMVRIndexDefs(), 0);
    const auto& defs = table->FieldDefs();
    auto record = table->NewRecordBuffer();
    // Takes the type number and does the shift to the field index. It always writes to the first
    // record, so the second one below uses indexes directly.
    auto put = [&](std::uint8_t type, const void* value) {
      mvr::TMVRBaseFieldManager::WriteRecordField(type - 1, defs, value, record);
    };
    char text1[7] = "ab";
    char text2[7] = "cd";
    char16_t wide3[7] = {0xE9};
    char16_t wide4[7] = {u'x'};
    put(1, text1);
    put(2, text2);
    put(3, wide3);
    put(4, wide4);
    // The values show up wrong width or sign handling: 200 read as signed 8-bit would be -56,
    // 65000 as signed 16-bit would be -536, and 4294967295 does not fit a signed 32-bit integer.
    // Types 12 to 19 get no value here, yet dump is expected to show 1 for each.
    const std::int16_t s8 = -5, s16 = -300, no = 0;
    const std::int32_t s32 = -70000;
    const std::int64_t s64 = -9223372036854775807LL, u32 = 4294967295LL;
    const std::uint8_t u8 = 200;
    const std::uint16_t u16 = 65000;
    put(5, &s8);
    put(6, &s16);
    put(7, &s32);
    put(8, &s64);
    put(9, &u8);
    put(10, &u16);
    put(11, &u32);
    const double half = 0.5, tenth = 0.1, huge = 1e300, money = -1.25;
    put(20, &half);
    put(21, &tenth);
    put(22, &huge);
    put(23, &no);
    put(24, &money);
    // Day 693594 dumps as 1899-12-30. The time is 3600000 + 120000 + 3000 + 4 ms, which gives
    // 01:02:03.004.
    const std::int32_t day = 693594, ms = 3723004;
    const std::int32_t stamp[2] = {693595, 0};
    put(25, &day);
    put(26, &ms);
    put(27, stamp);
    put(28, stamp);
    // Type 29 dumps its full size of six bytes, including the two trailing zeros, as 010203aa0000.
    // Type 30 is expected to show all seven bytes of its array.
    const std::uint8_t bytes[7] = {1, 2, 3, 0xAA};
    const std::uint8_t varbytes[7] = {9, 8, 7, 6, 5, 4, 3};
    put(29, bytes);
    put(30, varbytes);
    char guid[39] = "{00000000-0000-0000-0000-000000000001}";
    put(36, guid);
    const std::uint8_t abc[3] = {'a', 'b', 'c'};
    // Index 30 is type 31. Types 32 to 35 are left unwritten and must dump as null.
    auto writer = table->OpenBlobStream(0, record, 30, true);
    writer.Blob->WriteBuffer(abc, 3);
    table->BlobManager()->StoreBlobValue(record, 30, writer);
    table->InsertRecord(0, record);

    auto second = table->NewRecordBuffer();
    const double infinity = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double minus_infinity = -infinity;
    // Indexes 20, 21 and 23 are f21, f22 and f24. Index 22 is skipped, so f23 must appear as null
    // between them.
    mvr::TMVRBaseFieldManager::WriteRecordField(20, defs, &infinity, second);
    mvr::TMVRBaseFieldManager::WriteRecordField(21, defs, &nan, second);
    mvr::TMVRBaseFieldManager::WriteRecordField(23, defs, &minus_infinity, second);
    table->InsertRecord(0, second);
  }
  ToolRun run = RunTool({"dump", path, "types"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first,
            "{\"f1\": \"ab\", \"f2\": \"cd\", \"f3\": \"\xC3\xA9\", \"f4\": \"x\", \"f5\": -5, \"f6\": -300, "
            "\"f7\": -70000, \"f8\": -9223372036854775807, \"f9\": 200, \"f10\": 65000, \"f11\": 4294967295, "
            "\"f12\": 1, \"f13\": 1, \"f14\": 1, \"f15\": 1, \"f16\": 1, \"f17\": 1, \"f18\": 1, \"f19\": 1, "
            "\"f20\": 0.5, \"f21\": 0.1, \"f22\": 1e+300, \"f23\": false, \"f24\": -1.25, "
            "\"f25\": \"1899-12-30\", \"f26\": \"01:02:03.004\", \"f27\": \"1899-12-31 00:00:00.000\", "
            "\"f28\": \"1899-12-31 00:00:00.000\", \"f29\": \"010203aa0000\", \"f30\": \"09080706050403\", "
            "\"f31\": {\"size\": 3, \"sha256\": "
            "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}, \"f32\": null, "
            "\"f33\": null, \"f34\": null, \"f35\": null, "
            "\"f36\": \"{00000000-0000-0000-0000-000000000001}\"}");
  EXPECT_NE(second.find("\"f12\": 2,"), std::string::npos);
  // JSON has no number form for infinity or NaN, so they are expected as quoted strings, distinct
  // from null.
  EXPECT_NE(second.find("\"f21\": \"Infinity\", \"f22\": \"NaN\", \"f23\": null, \"f24\": \"-Infinity\""),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("\"f1\": null"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mvrdb
