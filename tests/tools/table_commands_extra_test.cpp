// Cases of the table subcommands (tables, schema, dump, verify) beyond
// table_commands_test.cpp: creation order and password handling of tables,
// exact codes for damaged metadata and state, every field type and NULL,
// natural order over two-level page indexes with gaps, BLOBs under every
// cipher and compression algorithm, text encodings, and damaged record pages,
// page indexes and BLOBs for verify.
#include <crypto++/sha.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/core/btree/btree_page.h"
#include "engine/core/page_header.h"
#include "engine/types/date_time.h"
#include "tests/tools/table_fixture.h"

namespace mvrdb {
namespace {

// ---------------------------------------------------------------- tables

namespace tables_cases {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::ToolRun;

// Adds nothing to the fixture; the class gives the suite its name and the database helpers.
class TablesCommandTest : public testing::TableDatabaseTest {};

TEST_F(TablesCommandTest, OneNamePerLineInCreationOrder) {
  // The names are not in alphabetical order, so a sorted list would fail. The name with a space is
  // printed as it is, without quotes.
  CreateDatabase();
  mvr::TMVRTableMetadata empty;
  AddTable("zeta", empty);
  AddTable("Alpha beta", empty);
  AddTable("baby", empty);
  ToolRun run = RunTool({"tables", path});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "zeta\nAlpha beta\nbaby\n");
}

TEST_F(TablesCommandTest, EmptyListPrintsNothing) {
  CreateDatabase();
  ToolRun run = RunTool({"tables", path});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(TablesCommandTest, EncryptedFileTakesThePasswordOptions) {
  // A password is given as its text and a cipher number.
  CreateDatabase({"tables pw", 5});
  mvr::TMVRTableMetadata empty;
  AddTable("baby", empty);
  setenv("MVR_TABLES_TEST_PW", "tables pw", 1);
  ToolRun run = RunTool({"tables", path, "--password-env", "MVR_TABLES_TEST_PW"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "baby\n");
  // The last argument 1 makes setenv replace the existing value; with 0 the right password would
  // stay and the next run would succeed.
  setenv("MVR_TABLES_TEST_PW", "wrong", 1);
  run = RunTool({"tables", path, "--password-env", "MVR_TABLES_TEST_PW"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 30445) << run.err;
  // The environment belongs to the whole test process, so the variable is removed for the tests
  // that follow.
  unsetenv("MVR_TABLES_TEST_PW");
}

TEST_F(TablesCommandTest, UsageAndMissingFile) {
  EXPECT_EQ(RunTool({"tables"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"tables", "a", "b"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"tables", "--help"}).status, kExitOk);
  // A path that does not exist passes the argument check and fails later, hence the failure status
  // and not the usage one.
  ToolRun missing = RunTool({"tables", path + ".none"});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(missing.err), 30364) << missing.err;
}

}  // namespace tables_cases

// ---------------------------------------------------------------- schema

namespace schema_cases {

using testing::MetadataBytes;
using testing::NativeCodeIn;
using testing::RunTool;
using testing::ToolRun;

// ID INTEGER not null, Name STRING(20) default "x", Photo BLOB (ZLIB mode 6,
// 4096-byte blocks), Counter AUTOINC (step 2 from 100) checked >= 1; a
// primary index on ID.
void DefineSample(mvr::TMVRTableMetadata& m) {
  // The IDs 10 to 17 are set by hand so that the constraints can name their objects by number.
  // They must stay in step with the pairs below and with the expected JSON.
  mvr::TMVRFieldDef& id = m.Fields.AddField("ID", 7);
  id.SetObjectID(10);
  mvr::TMVRFieldDef& name = m.Fields.AddField("Name", 2, 20);
  name.SetObjectID(11);
  name.DefaultValue.SetAsString("x");
  mvr::TMVRFieldDef& photo = m.Fields.AddField("Photo", 31);
  photo.SetObjectID(12);
  photo.BlobCompressionAlgorithm = 1;
  photo.BlobCompressionMode = 6;
  photo.BlobBlockSize = 4096;
  mvr::TMVRFieldDef& counter = m.Fields.AddField("Counter", 12);
  // The step and the start value go into the metadata, but neither output checked in this
  // namespace shows them.
  counter.SetObjectID(13);
  counter.AutoincIncrement = 2;
  counter.AutoincInitialValue = 100;
  // Must come after the last field is added, since it places the fields one after another.
  m.Fields.CalculateLayout();

  mvr::TMVRIndexDef& index = m.Indexes.InternalAddCreated();
  index.SetName("PK");
  index.SetObjectID(14);
  index.Unique = true;
  index.Primary = true;
  index.SetColumnCount(1);
  index.Columns(0).FieldName = "ID";

  mvr::TMVRConstraintDefNotNull& not_null = m.Constraints.AddNotNull();
  not_null.SetName("$C_NotNull$baby$ID");
  not_null.SetObjectID(15);
  // ID 1 fits only while "baby" is the first table created in the database.
  not_null.Table = {"baby", 1};
  not_null.Object = {"ID", 10};
  mvr::TMVRConstraintDefCheck& check = m.Constraints.AddCheck();
  check.SetName("$C_Check$baby$Counter");
  check.SetObjectID(16);
  check.Table = {"baby", 1};
  check.Object = {"Counter", 13};
  check.MinValue.SetAsInteger(1);
  mvr::TMVRConstraintDefPrimary& primary = m.Constraints.AddPrimary();
  primary.SetName("C_PK$ID");
  primary.SetObjectID(17);
  primary.Table = {"baby", 1};
  primary.Object = {"PK", 14};
  primary.KeyFields = {{"ID", 10}};
}

class SchemaCommandTest : public testing::TableDatabaseTest {
 protected:
  void CreateSample() {
    CreateDatabase();
    mvr::TMVRTableMetadata m;
    DefineSample(m);
    // The last argument is the record count written to the table's state, here 0.
    AddTable("baby", m, 0);
  }
};

TEST_F(SchemaCommandTest, JsonCarriesTheEngineDefinitions) {
  CreateSample();
  // Asking for "BABY" and expecting "baby" checks that the lookup ignores case and that the stored
  // spelling is printed.
  ToolRun run = RunTool({"schema", path, "BABY", "--json"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // The index has no tree yet, so its root page is -1 and its depth is null. The max_indexed_size
  // of 20 is the column's default, as the sample does not set it.
  const std::string expected =
      "{\"table\": \"baby\", \"table_id\": 1, \"fields\": [{\"name\": \"ID\", \"object_id\": 10, \"type\": "
      "\"INTEGER\", \"base_type\": \"INTEGER\", \"size\": 0}, {\"name\": \"Name\", \"object_id\": 11, "
      "\"type\": "
      "\"STRING\", \"base_type\": \"STRING\", \"size\": 20}, {\"name\": \"Photo\", \"object_id\": 12, "
      "\"type\": "
      "\"BLOB\", \"base_type\": \"BLOB\", \"size\": 0, \"blob_compression\": \"ZLIB\", "
      "\"blob_compression_mode\": "
      "6, "
      "\"blob_block_size\": 4096}, {\"name\": \"Counter\", \"object_id\": 13, \"type\": \"AUTOINC\", "
      "\"base_type\": \"INTEGER\", \"size\": 0}], \"indexes\": [{\"name\": \"PK\", \"unique\": true, "
      "\"primary\": true, \"root_page\": -1, \"depth\": null, \"columns\": [{\"field\": \"ID\", \"descending\": false, "
      "\"case_insensitive\": false, \"max_indexed_size\": 20}]}], \"constraints\": [{\"name\": "
      "\"$C_NotNull$baby$ID\", \"type\": \"NOT NULL\", \"object\": \"ID\"}, {\"name\": "
      "\"$C_Check$baby$Counter\", \"type\": \"CHECK\", \"object\": \"Counter\"}, {\"name\": \"C_PK$ID\", "
      "\"type\": \"PRIMARY KEY\", \"object\": \"PK\"}]}\n";
  EXPECT_EQ(run.out, expected);
}

TEST_F(SchemaCommandTest, TextNamesTypesCompressionAndConstraints) {
  CreateSample();
  ToolRun run = RunTool({"schema", path, "baby"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // The text form writes "?" where the JSON has null for the depth. Each string ends in a newline,
  // so extra text at the end of such a line makes the search fail.
  for (const char* line : {
           "  Name  STRING(20)\n",
           "  Photo  BLOB  compression ZLIB mode 6 block 4096\n",
           "  Counter  AUTOINC\n",
           "  PK  primary  unique  (ID)  root -1  depth ?\n",
           "  $C_Check$baby$Counter  CHECK  Counter\n",
           "  C_PK$ID  PRIMARY KEY  PK\n",
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
  }
}

// JSON is UTF-8: names stored as single-byte text are decoded (ISO-8859-1,
// as dump does by default), never copied as raw bytes.
TEST_F(SchemaCommandTest, JsonNamesAreUtf8) {
  CreateDatabase();
  mvr::TMVRTableMetadata m;
  m.Fields.AddField("Caf\xE9", 7);
  m.Fields.CalculateLayout();
  AddTable("t\xE9", m);
  // The argument is UTF-8 (C3 A9) while the stored name has the single byte E9, so the tool has to
  // bring both to one form before it compares them.
  ToolRun run = RunTool({"schema", path, "t\xC3\xA9", "--json"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // Anchored at position 0, so the decoded table name must open the output.
  EXPECT_EQ(run.out.rfind("{\"table\": \"t\xC3\xA9\"", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\"name\": \"Caf\xC3\xA9\""), std::string::npos) << run.out;
}

TEST_F(SchemaCommandTest, UnknownTableAndUsage) {
  CreateSample();
  ToolRun run = RunTool({"schema", path, "nosuch"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 30396) << run.err;
  EXPECT_EQ(RunTool({"schema", path}).status, kExitUsage);
  EXPECT_EQ(RunTool({"schema", "--help"}).status, kExitOk);
}

// A metadata stream cut short fails with the code of the item that was cut.
TEST_F(SchemaCommandTest, TruncatedMetadataFailsWithTheItemsCode) {
  mvr::TMVRTableMetadata m;
  DefineSample(m);
  const std::vector<std::uint8_t> full = MetadataBytes(m);
  struct Case {
    std::size_t length;
    int code;
  };
  // The cut at 11 keeps the 4-byte count, the length byte, the two letters of "ID" and 4 more
  // bytes, and the base type is the first item not there. The last two cuts hit the two 4-byte
  // roots at the end of the stream; both report the same code.
  const Case cases[] = {
      {0, 10159},                // field count
      {4, 10166},                // first field's name length
      {4 + 1 + 2 + 4, 10187},    // first field's base type
      {full.size() - 8, 30989},  // the record page index root
      {full.size() - 2, 30989},  // inside the BLOB page index root
  };
  CreateDatabase();
  mvr::TMVRTableState state;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "t" + std::to_string(i);
    // The metadata is stored raw, without a check on writing, so the fault first shows when the
    // tool reads it. The state is complete and cannot cause the error.
    AddRawTable(name, std::vector<std::uint8_t>(full.begin(), full.begin() + cases[i].length), state.Save());
    ToolRun run = RunTool({"schema", path, name});
    EXPECT_EQ(run.status, kExitFailure) << name;
    EXPECT_EQ(NativeCodeIn(run.err), cases[i].code) << name << ": " << run.err;
  }
}

TEST_F(SchemaCommandTest, TruncatedStateFails) {
  CreateDatabase();
  mvr::TMVRTableMetadata m;
  DefineSample(m);
  // Only the state is short here; whole metadata makes sure that the reader gets as far as the
  // state.
  AddRawTable("baby", MetadataBytes(m), {4, 0, 0, 0, 1});
  ToolRun run = RunTool({"schema", path, "baby"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), mvr::project_errors::kTableStateTruncated) << run.err;
}

}  // namespace schema_cases

// ---------------------------------------------------------------- dump

namespace dump_cases {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;
using Bytes = std::vector<std::uint8_t>;

// Returns the digest as lowercase hex, the high half of a byte first: 0xBA becomes "ba". The case
// of the letters matters, as the result is compared with the tool's text.
std::string Sha256(const Bytes& bytes) {
  std::uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(digest, bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

// Builds the text that dump prints for a BLOB: its size and hash in place of its content. The hash
// is taken from the bytes the test wrote, so a match means that the tool read back the same value.
std::string BlobJson(const Bytes& bytes) {
  return "{\"size\": " + std::to_string(bytes.size()) + ", \"sha256\": \"" + Sha256(bytes) + "\"}";
}

// Bytes that can be made again from size and seed. The term i * 13 repeats after 256 bytes; i >> 9
// adds one more in each further 512, so blocks in the wrong order change the hash. With seed 3,
// byte 0 is 3, byte 1 is 16 and byte 512 is 4.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
  return bytes;
}

// Writes the low byte first, so U+4E2D becomes 2D 4E. No terminator is added.
Bytes Utf16(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

void DefineEveryType(mvr::TMVRTableMetadata& m) {
  struct Field {
    const char* name;
    std::uint8_t advanced;
    std::int32_t size;
  };
  // A field's position in this list is the index that the test uses to set it: "c" is 0, "bl" is
  // 23 and "g" is 26. A field put in the middle shifts the numbers after it, here and in the test.
  // The size 38 of "g" is a GUID's text with its braces.
  const Field fields[] = {
      {"c", 1, 5},   {"s", 2, 10},  {"wc", 3, 4},  {"ws", 4, 6},  {"si", 5, 0},   {"sm", 6, 0},
      {"i", 7, 0},   {"l", 8, 0},   {"b", 9, 0},   {"w", 10, 0},  {"cd", 11, 0},  {"ai", 12, 0},
      {"sg", 20, 0}, {"f", 21, 0},  {"e", 22, 0},  {"lg", 23, 0}, {"cur", 24, 0}, {"d", 25, 0},
      {"t", 26, 0},  {"dt", 27, 0}, {"ts", 28, 0}, {"by", 29, 3}, {"vb", 30, 4},  {"bl", 31, 0},
      {"m", 33, 0},  {"wm", 35, 0}, {"g", 36, 38},
  };
  for (const Field& f : fields) m.Fields.AddField(f.name, f.advanced, f.size);
  // Only "bl" gets compression settings; "m" and "wm" keep the defaults.
  m.Fields.Field(23).BlobCompressionAlgorithm = 1;
  m.Fields.Field(23).BlobCompressionMode = 6;
  m.Fields.Field(23).BlobBlockSize = 1000;
}

class DumpCommandTest : public testing::TableDatabaseTest {};

TEST_F(DumpCommandTest, EveryFieldTypeAndNull) {
  CreateDatabase();
  // At 5000 bytes the value is five times the 1000-byte block size of "bl", so it does not fit in
  // one block.
  const Bytes large = Pattern(5000, 3);
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "all", DefineEveryType);
    table.Begin();
    table.SetText(0, "ab");
    table.SetText(1, "caf\xE9");
    // Stored as the single byte E9 and expected as C3 A9, because dump writes UTF-8.
    table.SetBytes(2, Utf16(u"\u4e2dx"));
    table.SetBytes(3, Utf16(u"h\u00e9"));
    table.Set<std::int16_t>(4, -5);
    table.Set<std::int16_t>(5, -300);
    table.Set<std::int32_t>(6, 2000000000);
    // The smallest 64-bit value must come out with its exact digits, not rounded through a double.
    table.Set<std::int64_t>(7, std::numeric_limits<std::int64_t>::min());
    table.Set<std::uint8_t>(8, 200);
    table.Set<std::uint16_t>(9, 60000);
    table.Set<std::int64_t>(10, 4000000000);
    table.Set<std::int32_t>(11, 7);
    // 0.1 comes back as 0.10000000149011612, the nearest single-precision value: the field loses
    // precision when stored, unlike "f", which keeps the full double.
    table.Set<double>(12, 0.1);
    table.Set<double>(13, 1.0 / 3);
    // JSON has no number for infinity, so dump prints it as a string.
    table.Set<double>(14, -std::numeric_limits<double>::infinity());
    table.Set<std::int16_t>(15, 1);
    table.Set<double>(16, 12.5);
    table.Set<std::int32_t>(17, mvr::DayNumberOfCivil(2026, 12, 18));
    // Milliseconds since midnight: 12 h is 43200000, 34 min is 2040000 and 56 s is 56000, which
    // leaves 789, so the time is 12:34:56.789.
    table.Set<std::int32_t>(18, 45296789);
    std::uint8_t stamp[8];
    // A timestamp is a 4-byte day number followed by 4 bytes of milliseconds. Day 693594 prints as
    // 1899-12-30, and 43200000 ms is noon.
    mvr::StoreLE<std::int32_t>(stamp, 693594);
    mvr::StoreLE<std::int32_t>(stamp + 4, 43200000);
    table.SetBytes(19, Bytes(stamp, stamp + 8));
    table.SetBytes(20, Bytes(stamp, stamp + 8));
    table.SetBytes(21, {0xDE, 0xAD, 0x01});
    // Two bytes are set, but dump prints five: the rest of the field follows as zeros.
    table.SetBytes(22, {0x00, 0x10});
    table.SetBlob(23, large);
    table.SetBlob(24, {'a', 'b', 'c'});
    table.SetBlob(25, Utf16(u"hi"));
    table.SetText(26, "{00000000-0000-0000-0000-000000000001}");
    table.Insert();
    // A record with no value set, so that its fields are NULL except the autoincrement one.
    table.Begin();
    table.Insert();
  }
  ToolRun run = RunTool({"dump", path, "all"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // The hash of "abc" is written out as a literal, so one BLOB is checked without relying on the
  // helper above.
  const std::string first =
      "{\"c\": \"ab\", \"s\": \"caf\xC3\xA9\", \"wc\": \"\xE4\xB8\xADx\", \"ws\": \"h\xC3\xA9\", \"si\": -5, "
      "\"sm\": -300, \"i\": 2000000000, \"l\": -9223372036854775808, \"b\": 200, \"w\": 60000, "
      "\"cd\": 4000000000, \"ai\": 7, \"sg\": 0.10000000149011612, \"f\": 0.3333333333333333, "
      "\"e\": \"-Infinity\", \"lg\": true, \"cur\": 12.5, \"d\": \"2026-12-18\", \"t\": \"12:34:56.789\", "
      "\"dt\": \"1899-12-30 12:00:00.000\", \"ts\": \"1899-12-30 12:00:00.000\", \"by\": \"dead01\", "
      "\"vb\": \"0010000000\", \"bl\": " +
      BlobJson(large) +
      ", \"m\": {\"size\": 3, \"sha256\": "
      "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}"
      ", \"wm\": " +
      BlobJson(Utf16(u"hi")) + ", \"g\": \"{00000000-0000-0000-0000-000000000001}\"}\n";
  std::string second = "{";
  // The names repeat the order of DefineEveryType and must change with it.
  for (const char* name : {"c", "s",  "wc",  "ws", "si", "sm", "i",  "l",  "b",  "w",  "cd", "ai", "sg", "f",
                           "e", "lg", "cur", "d",  "t",  "dt", "ts", "by", "vb", "bl", "m",  "wm", "g"}) {
    // The autoincrement field gets the next value on insert.
    const std::string value = std::string(name) == "ai" ? "8" : "null";
    // The string starts as "{", so a size above 1 means that a field came before and a comma is
    // due.
    second += std::string(second.size() > 1 ? ", " : "") + "\"" + name + "\": " + value;
  }
  second += "}\n";
  EXPECT_EQ(run.out, first + second);
}

// 512-byte pages: 35 records of 13 stored bytes per page, so 5000 records
// need a record page index of two levels; deleted records leave gaps and
// emptied pages.
TEST_F(DumpCommandTest, NaturalOrderWithGapsOffsetAndLimit) {
  CreateDatabase({}, 512);
  std::vector<std::int32_t> kept;
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "many", [](mvr::TMVRTableMetadata& m) {
      m.Fields.AddField("n", 7);
      m.Fields.AddField("v", 8);
    });
    std::vector<mvr::TMVRRecordID> ids;
    for (std::int32_t n = 0; n < 5000; ++n) {
      table.Begin();
      table.Set<std::int32_t>(0, n);
      // The shift puts the value above 32 bits from n = 1 on, so a read of only four bytes would
      // be noticed.
      table.Set<std::int64_t>(1, std::int64_t{n} << 33);
      ids.push_back(table.Insert());
    }
    // Deleting starts after the last insert, so no new record can fill a gap and change the
    // expected order.
    for (std::int32_t n = 0; n < 5000; ++n) {
      // Every third record, and all of the records 400..480 (whole pages).
      if (n % 3 == 1 || (n >= 400 && n < 480)) {
        table.Delete(ids[static_cast<std::size_t>(n)]);
      } else {
        // Filled in insertion order, which is the order the dump must follow.
        kept.push_back(n);
      }
    }
  }
  auto line = [](std::int32_t n) {
    return "{\"n\": " + std::to_string(n) + ", \"v\": " + std::to_string(std::int64_t{n} << 33) + "}\n";
  };
  ToolRun run = RunTool({"dump", path, "many"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  std::string all;
  for (std::int32_t n : kept) all += line(n);
  EXPECT_EQ(run.out, all);

  run = RunTool({"dump", path, "many", "--offset", "100", "--limit", "3"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // The offset counts records that still exist, not values of n. Two of every three are kept
  // before 400, so kept[100] is 150, followed by 152 and 153.
  EXPECT_EQ(run.out, line(kept[100]) + line(kept[101]) + line(kept[102]));
  // An offset beyond the last record gives an empty result.
  run = RunTool({"dump", path, "many", "--offset", "5000"});
  EXPECT_EQ(run.out, "");
  run = RunTool({"dump", path, "many", "--limit", "0"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(RunTool({"dump", path, "many", "--limit", "-1"}).status, kExitUsage);
}

// Many small BLOBs share pages, large ones have pages of their own; every
// cipher and every compression algorithm reads back the same values.
TEST_F(DumpCommandTest, BlobsUnderEveryCipherAndCompression) {
  // The sizes lie on both sides of the 2048-byte page and of the 4000-byte block, and 70000 needs
  // many of both.
  const std::vector<std::size_t> sizes = {1, 17, 300, 900, 1500, 2047, 2048, 2100, 9000, 70000};
  // -1 stands for a database without a password; 0 to 7 are the cipher numbers.
  for (int cipher = -1; cipher < 8; ++cipher) {
    SCOPED_TRACE("cipher " + std::to_string(cipher));
    mvr::TMVRPassword password;
    if (cipher >= 0) password = {"dump secret", static_cast<std::uint8_t>(cipher)};
    // Starts again with a new database, since the password and cipher belong to the whole file.
    CreateDatabase(password, 2048);
    {
      auto catalog = OpenForWriting();
      for (std::uint8_t algorithm = 0; algorithm < 4; ++algorithm) {
        TableBuilder table(*catalog, std::string("t").append(std::to_string(algorithm)), [&](mvr::TMVRTableMetadata& m) {
          m.Fields.AddField("n", 7);
          mvr::TMVRFieldDef& blob = m.Fields.AddField("data", 31);
          blob.BlobCompressionAlgorithm = algorithm;
          // Algorithm 0 goes with mode 0, the others with mode 5.
          blob.BlobCompressionMode = algorithm == 0 ? 0 : 5;
          blob.BlobBlockSize = 4000;
        });
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          table.Begin();
          table.Set<std::int32_t>(0, static_cast<std::int32_t>(i));
          // The seed depends on the algorithm too, so the tables hold different bytes and a BLOB
          // read from the wrong table would not match.
          table.SetBlob(1, Pattern(sizes[i], static_cast<std::uint8_t>(i + algorithm)));
          table.Insert();
        }
      }
    }
    if (cipher >= 0) setenv("MVR_DUMP_TEST_PW", "dump secret", 1);
    for (std::uint8_t algorithm = 0; algorithm < 4; ++algorithm) {
      std::vector<std::string> args = {"dump", path, "t" + std::to_string(algorithm)};
      // The option is left out for the plain file, whose round does not set the variable.
      if (cipher >= 0) args.insert(args.end(), {"--password-env", "MVR_DUMP_TEST_PW"});
      ToolRun run = RunTool(args);
      ASSERT_EQ(run.status, kExitOk) << run.err;
      std::string expected;
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Makes the values again with the same size and seed as above; the two expressions must
        // stay equal.
        expected += "{\"n\": " + std::to_string(i) +
                    ", \"data\": " + BlobJson(Pattern(sizes[i], static_cast<std::uint8_t>(i + algorithm))) +
                    "}\n";
      }
      EXPECT_EQ(run.out, expected) << "algorithm " << int(algorithm);
    }
    unsetenv("MVR_DUMP_TEST_PW");
  }
}

TEST_F(DumpCommandTest, EncodingOfTextAndNames) {
  CreateDatabase();
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "gb",
                       [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("\xD6\xD0", 2, 10); });
    table.Begin();
    // The name and the value are two bytes each. GBK reads each pair as one character, while
    // CP1251 and ISO-8859-1 read two letters, so the three runs give different text from the same
    // file.
    table.SetText(0, "\xCE\xC4");
    table.Insert();
  }
  ToolRun run = RunTool({"dump", path, "gb", "--encoding", "GBK"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "{\"\xE4\xB8\xAD\": \"\xE6\x96\x87\"}\n");
  run = RunTool({"dump", path, "gb", "--encoding", "CP1251"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "{\"\xD0\xA6\xD0\xA0\": \"\xD0\x9E\xD0\x94\"}\n");
  run = RunTool({"dump", path, "gb"});
  EXPECT_EQ(run.out, "{\"\xC3\x96\xC3\x90\": \"\xC3\x8E\xC3\x84\"}\n") << "ISO-8859-1 by default";
}

// Text fields end at a zero byte: an encoding whose units are wider than a
// byte (or that gives ASCII bytes another meaning) cannot read them.
TEST_F(DumpCommandTest, EncodingMustBeByteOriented) {
  CreateDatabase();
  // The table has no fields and no records, so a refusal comes from the encoding's name alone and
  // not from text that failed to decode.
  AddTable("t", mvr::TMVRTableMetadata{});
  const char* refused[] = {"UTF-16", "UTF-16LE", "UTF-32", "UCS-2", "UTF-7"};
  for (const char* encoding : refused) {
    ToolRun run = RunTool({"dump", path, "t", "--encoding", encoding});
    EXPECT_EQ(run.status, kExitUsage) << encoding;
    // The message must come first in the error output and repeat the name as it was given.
    EXPECT_EQ(run.err.rfind(std::string("mvrdb dump: not a byte-oriented encoding: ") + encoding + "\n", 0), 0u)
        << run.err;
  }
  // GBK and UTF-8 use several bytes for some characters but never a zero byte inside one, so the
  // end of a text is still found.
  const char* accepted[] = {"ISO-8859-1", "CP1252", "KOI8-R", "ASCII", "GBK", "UTF-8"};
  for (const char* encoding : accepted) {
    EXPECT_EQ(RunTool({"dump", path, "t", "--encoding", encoding}).status, kExitOk) << encoding;
  }
  EXPECT_EQ(RunTool({"dump", path, "t", "--encoding", "NO-SUCH-CODE"}).status, kExitUsage);
}

// A walk that ends early at a page of another table is reported, not taken
// for the end of the table.
using testing::GiveRecordPageToAnotherTable;

TEST_F(DumpCommandTest, WalkEndingShortOfTheRecordCountFails) {
  CreateDatabase({}, 512);
  std::int32_t second_page = -1;
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "t", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("n", 7); });
    // A stored record takes 5 bytes, so a 512-byte page holds at most 102 and 200 records need at
    // least two pages.
    for (std::int32_t n = 0; n < 200; ++n) {
      table.Begin();
      table.Set<std::int32_t>(0, n);
      const mvr::TMVRRecordID id = table.Insert();
      // The last record lies on a later page than the first, so damage there leaves the start of
      // the table readable.
      if (n == 199) second_page = id.PageNo;
    }
  }
  // Runs after the block has closed the catalog, since it changes the file directly.
  GiveRecordPageToAnotherTable(path, second_page, 512);
  ToolRun run = RunTool({"dump", path, "t"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 20292) << run.err;
  // Records go out as they are read, so the ones before the damage are already printed when the
  // missing count is noticed.
  EXPECT_EQ(run.out.rfind("{\"n\": 0}\n", 0), 0u) << "the records before the damage are printed";
}

// A damaged first record page answers "no record" to the first fetch, which
// the table component turns into 10026: never an empty dump that exits 0.
TEST_F(DumpCommandTest, DamagedFirstPageIsNotAnEmptyTable) {
  CreateDatabase({}, 512);
  std::int32_t first_page = -1;
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "t", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("n", 7); });
    // Three 5-byte records fit on one page, so damage to the first page leaves no record to
    // deliver.
    for (std::int32_t n = 0; n < 3; ++n) {
      table.Begin();
      table.Set<std::int32_t>(0, n);
      const mvr::TMVRRecordID id = table.Insert();
      if (n == 0) first_page = id.PageNo;
    }
  }
  GiveRecordPageToAnotherTable(path, first_page, 512);
  ToolRun run = RunTool({"dump", path, "t"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 10026) << run.err;
  // No partial output here, unlike the case above: the first fetch already fails.
  EXPECT_EQ(run.out, "");
}

TEST_F(DumpCommandTest, UnknownTableAndUsage) {
  CreateDatabase();
  ToolRun run = RunTool({"dump", path, "none"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 30396) << run.err;
  EXPECT_EQ(RunTool({"dump", path}).status, kExitUsage);
  // The table does not exist either, yet the status is the usage one: the bad number is found
  // before the table is looked up.
  EXPECT_EQ(RunTool({"dump", path, "none", "--offset", "x"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"dump", "--help"}).status, kExitOk);
}

}  // namespace dump_cases

// ---------------------------------------------------------------- verify

namespace verify_cases {

using testing::MetadataBytes;
using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;
using Bytes = std::vector<std::uint8_t>;

// PageOffset and ZeroPageData count with this size, so they fit only databases created with it,
// not the 512-byte one below.
constexpr std::uint16_t kPageSize = 1024;
constexpr const char* kPasswordVar = "MVR_VERIFY_TEST_PW";
// The same code that dump gives when its walk ends before the record count is reached.
constexpr int kIndexStateMismatch = 20292;

// Bytes that depend on both seed and position; i >> 7 changes the sequence every 128 bytes, so it
// does not simply repeat.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed * 31 + i * 7 + (i >> 7));
  return bytes;
}

void DefinePeople(mvr::TMVRTableMetadata& m) {
  // The order matters: CreateSample and Locate use the field numbers 0 for id, 1 for name and 2
  // for photo.
  m.Fields.AddField("id", 7);
  m.Fields.AddField("name", 2, 30);
  mvr::TMVRFieldDef& photo = m.Fields.AddField("photo", 31);
  photo.BlobCompressionAlgorithm = 1;
  photo.BlobCompressionMode = 6;
  photo.BlobBlockSize = 2000;
}

// Where things are in a file, found through the read road.
struct Layout {
  // Must stay the first member: later helpers write Layout{380} to give just this offset.
  std::int64_t first_page_offset = 0;
  std::int32_t record_index_root = -1;
  // Page numbers start at 0, so -1 can mean "not found".
  std::int32_t first_record_page = -1;
  std::int32_t large_blob_page = -1;

  // Page 0 starts right at first_page_offset. With 380 and 1024-byte pages, page 2 starts at 2428.
  // Widening before the multiplication keeps large files from overflowing 32 bits.
  std::int64_t PageOffset(std::int32_t page_no) const {
    return first_page_offset + std::int64_t{page_no} * kPageSize;
  }
};

void Patch(const std::string& path, std::int64_t offset, const Bytes& bytes) {
  // Opening for both reading and writing keeps the existing content; output mode alone would empty
  // the file. Writing at the end makes the file longer, which the leaked-page case uses.
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns the bytes as they are in the file, still encrypted if the file is. Where the file ends
// early, the rest stays zero.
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
    auto catalog = OpenForWriting();
    TableBuilder people(*catalog, "people", DefinePeople);
    std::vector<mvr::TMVRRecordID> ids;
    for (std::int32_t n = 0; n < 60; ++n) {
      people.Begin();
      people.Set<std::int32_t>(0, n);
      people.SetText(1, "person " + std::to_string(n));
      // n % 7 == 3 leaves the BLOB NULL, which happens for 9 of the 60 records. Multiples of ten
      // get 5000 bytes, except 10, which is one of the NULL ones; the others get 40 + n bytes.
      if (n % 7 != 3) people.SetBlob(2, Pattern(n % 10 == 0 ? 5000 : 40 + n, static_cast<std::uint8_t>(n)));
      ids.push_back(people.Insert());
    }
    // Deletes 2, 7, 12 and so on up to 57, twelve records. None is a multiple of ten, so the large
    // BLOBs stay, among them that of record 20, which Locate looks for.
    for (std::int32_t n = 2; n < 60; n += 5) people.Delete(ids[static_cast<std::size_t>(n)]);
    TableBuilder empty(*catalog, "empty", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("x", 7); });
  }

  Layout Locate(const mvr::TMVRPassword& password = {}) {
    Layout layout;
    // The catalog is local, so the file is closed again when the caller starts to patch it.
    mvr::DatabaseCatalog catalog(path, password, true);
    layout.first_page_offset = catalog.PageManager().FirstPageOffset();
    auto table = mvr::TMVRDiskTable::Open(catalog, "people", 0);
    layout.record_index_root = table->RecordManager().RecordPageIndex().RootPageNo();
    std::vector<std::uint8_t> record = table->NewRecordBuffer();
    mvr::TMVRGetRecordRequest request;
    request.RecordBuffer = record;
    // The same request is passed again each time and leads on to the next record, until the result
    // is something other than delivered.
    for (table->GetRecord(0, request); request.Result == mvr::TMVRGetResult::kDelivered;
         table->GetRecord(0, request)) {
      if (layout.first_record_page < 0) layout.first_record_page = request.RecordID.PageNo;
      const std::int32_t n =
          mvr::LoadLE<std::int32_t>(record.data() + table->FieldDefs().Field(0).MemoryOffset);
      // In the record buffer a BLOB field starts with a 4-byte page number. For record 20 that is
      // the page where its 5000-byte value starts.
      const std::uint8_t* reference = record.data() + table->FieldDefs().Field(2).MemoryOffset;
      if (n == 20) layout.large_blob_page = mvr::LoadLE<std::int32_t>(reference);
    }
    table->ReleaseRecordBuffer(record);
    return layout;
  }

  ToolRun Verify(bool with_password = false) {
    std::vector<std::string> args = {"verify", path};
    // Names only the variable; the caller has to set the password in it first.
    if (with_password) args.insert(args.end(), {"--password-env", kPasswordVar});
    return RunTool(args);
  }

  void ExpectDamage(int code) {
    // Runs without a password, so it suits plain files only.
    ToolRun run = Verify();
    EXPECT_EQ(run.status, kExitFailure) << run.out;
    EXPECT_EQ(NativeCodeIn(run.err), code) << run.err;
  }
};

TEST_F(VerifyCommandTest, SoundFilePassesWithASummary) {
  CreateSample();
  ToolRun run = Verify();
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // 60 records less 12 deleted; of the 48 left, 41 hold a BLOB value.
  EXPECT_NE(run.out.find("people: 48 records on "), std::string::npos) << run.out;
  // Nine records have no BLOB, and two of them, 17 and 52, are deleted. That leaves seven NULLs
  // among 48 records, so 41 values.
  EXPECT_NE(run.out.find(", 41 BLOB values, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("empty: 0 records on "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("2 tables, 48 records, 41 BLOB values: sound\n"), std::string::npos) << run.out;
}

// 512-byte pages: 5000 records on 98 pages need a record page index of two levels;
// whole pages emptied by deletes leave the index.
TEST_F(VerifyCommandTest, DeepIndexWithEmptiedPagesPasses) {
  CreateDatabase({}, 512);
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "many", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("n", 8); });
    std::vector<mvr::TMVRRecordID> ids;
    for (std::int64_t n = 0; n < 5000; ++n) {
      table.Begin();
      table.Set<std::int64_t>(0, n);
      ids.push_back(table.Insert());
    }
    // Takes out 300 to 699, 400 records in one run, so 4600 remain.
    for (std::size_t n = 300; n < 700; ++n) table.Delete(ids[n]);
  }
  ToolRun run = Verify();
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("1 tables, 4600 records, 0 BLOB values: sound\n"), std::string::npos) << run.out;
  // Opens the file once more to prove that the index really has inner pages. If records or pages
  // changed so that one level was enough, the checks above would still pass without testing a deep
  // index.
  mvr::DatabaseCatalog catalog(path, {}, true);
  auto table = mvr::TMVRDiskTable::Open(catalog, "many", 0);
  mvr::TMVRKeyPath key_path;
  ASSERT_TRUE(table->RecordManager().RecordPageIndex().First(0, key_path));
  EXPECT_GE(key_path.Depth(), 2) << "the index has inner pages";
}

TEST_F(VerifyCommandTest, EveryCipherPassesAndChecksPageChecksums) {
  for (std::uint8_t cipher = 0; cipher < 8; ++cipher) {
    SCOPED_TRACE("cipher " + std::to_string(cipher));
    const mvr::TMVRPassword password{"verify pw", cipher};
    // Each round needs a new file, because the last one was damaged on purpose and used another
    // cipher.
    CreateSample(password);
    setenv(kPasswordVar, "verify pw", 1);
    ToolRun run = Verify(true);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.out.find("2 tables, 48 records, 41 BLOB values: sound\n"), std::string::npos) << run.out;
    // One byte of a record page's data changed: its checksum no longer fits.
    const Layout layout = Locate(password);
    // 100 bytes into the page is past its 40-byte header, so the change hits data and not a header
    // field.
    const std::int64_t at = layout.PageOffset(layout.first_record_page) + 100;
    // XOR with 0x40 flips one bit and so changes the byte whatever its value was. It works on the
    // encrypted byte in the file.
    Patch(path, at, {static_cast<std::uint8_t>(ReadAt(path, at, 1)[0] ^ 0x40)});
    run = Verify(true);
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_EQ(NativeCodeIn(run.err), 30446) << run.err;
  }
  unsetenv(kPasswordVar);
}

TEST_F(VerifyCommandTest, RecordPageOfAnotherTable) {
  CreateSample();
  const Layout layout = Locate();
  Bytes owner(4);
  // No table in the sample has this ID, so the page no longer belongs to "people".
  mvr::StoreLE<std::int32_t>(owner.data(), 999);
  Patch(path, layout.PageOffset(layout.first_record_page) + mvr::page_header::kOwnerTableOffset, owner);
  ExpectDamage(mvr::project_errors::kIndexPageMalformed);
}

// The root of the small record page index is a leaf: entries of a 4-byte
// page number and a 2-byte record count, after the 18-byte page header.
TEST_F(VerifyCommandTest, IndexCountThatDisagreesWithThePage) {
  CreateSample();
  const Layout layout = Locate();
  const std::int64_t first_entry =
      layout.PageOffset(layout.record_index_root) + 40 + mvr::TMVRBTreePage::kHeaderSize;
  const Bytes entry = ReadAt(path, first_entry, 6);
  // Bytes 4 and 5 of the entry are the count. One more in the low byte changes the sum, and even
  // 255 turning to 0 would.
  Patch(path, first_entry + 4, {static_cast<std::uint8_t>(entry[4] + 1), entry[5]});
  ExpectDamage(kIndexStateMismatch);  // the index counts no longer add up to the state
}

TEST_F(VerifyCommandTest, IndexKeysOutOfOrder) {
  CreateSample();
  const Layout layout = Locate();
  const std::int64_t first_entry =
      layout.PageOffset(layout.record_index_root) + 40 + mvr::TMVRBTreePage::kHeaderSize;
  const Bytes two = ReadAt(path, first_entry, 12);
  // The keys must ascend before the swap, or swapping them would not put them out of order.
  ASSERT_LT(mvr::LoadLE<std::int32_t>(two.data()), mvr::LoadLE<std::int32_t>(two.data() + 6));
  Bytes swapped(two.begin() + 6, two.end());
  swapped.insert(swapped.end(), two.begin(), two.begin() + 6);
  // Whole entries trade places, so the counts still add up to the same sum and only the order of
  // the keys is wrong.
  Patch(path, first_entry, swapped);
  ExpectDamage(mvr::project_errors::kIndexKeysOutOfOrder);
}

TEST_F(VerifyCommandTest, DamagedLargeBlob) {
  CreateSample();
  const Layout layout = Locate();
  // Fails here if Locate did not find record 20; with -1 the patch would land before page 0.
  ASSERT_GT(layout.large_blob_page, 0);
  const std::int64_t at = layout.PageOffset(layout.large_blob_page) + 40 + 300;
  // XOR with 0xFF inverts the byte, so it is certain to differ.
  Patch(path, at, {static_cast<std::uint8_t>(ReadAt(path, at, 1)[0] ^ 0xFF)});
  ExpectDamage(10087);  // the compressed block no longer decodes
}

// A table whose state counts records but that has no record page index.
TEST_F(VerifyCommandTest, RecordCountWithoutAPageIndex) {
  CreateDatabase({}, kPageSize);
  mvr::TMVRTableMetadata m;
  m.Fields.AddField("x", 7);
  m.Fields.CalculateLayout();
  // The state claims 5 records, while the metadata, never given a page index, has no root for
  // them.
  AddTable("counted", m, 5);
  ExpectDamage(20115);  // the index has no root to search
}

// The metadata stream must end right after the two page-index roots; bytes
// that follow are refused when the table is opened.
TEST_F(VerifyCommandTest, MetadataWithTrailingBytes) {
  CreateSample();
  {
    auto catalog = OpenForWriting();
    const mvr::TableListEntry entry = catalog->Tables().GetTableInfo("people");
    mvr::TMVRInternalDBTransactedAccessFile file(catalog->PageManager(), mvr::kPageTypeTableMetaData);
    // The metadata is a file inside the database, found through the table list entry. The case
    // reads it whole, adds one byte and writes it back under the same session.
    file.Open(entry.metadata_start_page_no);
    const std::int32_t size = file.GetFileSize(mvr::kSystemSessionId);
    Bytes metadata(static_cast<std::size_t>(size));
    file.ReadFile(mvr::kSystemSessionId, metadata.data(), true, size);
    metadata.push_back(0);
    file.WriteFile(mvr::kSystemSessionId, metadata.data(), 1, 1, size + 1);
    // The commit has to come before the block ends, so that the tool finds the longer stream.
    catalog->PageManager().Commit(mvr::kSystemSessionId);
  }
  ExpectDamage(mvr::project_errors::kMetadataMalformed);
}

TEST_F(VerifyCommandTest, UsageAndUnopenableFile) {
  EXPECT_EQ(RunTool({"verify"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"verify", "--help"}).status, kExitOk);
  CreateSample();
  // Overwrites the first byte of the file, so opening fails before any table is looked at.
  Patch(path, 0, {'X'});
  ToolRun run = Verify();
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 10470) << run.err;
}

// ------------------------------------------------- verify: page accounting

void ZeroPageData(const std::string& path, std::int32_t page_no) {
  // Clears the page's data but keeps its 40-byte header, so the page still shows its type and
  // owner. Pages start at file offset 380, so for page 0 the bytes from 420 up to 1403 become
  // zero.
  Patch(path, Layout{380}.PageOffset(page_no) + 40, Bytes(kPageSize - 40, 0));
}

// Where the structures the accounting cases damage are.
struct Structures {
  // Find fills these by position in a braced list, so the order here and there must stay the same.
  std::int32_t table_list = -1;
  std::int32_t people_state = -1;
  std::int32_t empty_state = -1;
  std::int32_t last_used = -1;
};

class VerifyAccountingTest : public VerifyCommandTest {
 protected:
  Structures Find(const mvr::TMVRPassword& password = {}) {
    mvr::DatabaseCatalog catalog(path, password, true);
    return {catalog.Directory().FindEntry(mvr::kEntryKindTableList),
            catalog.Tables().GetTableInfo("people").state_start_page_no,
            catalog.Tables().GetTableInfo("empty").state_start_page_no,
            catalog.PageManager().Header().last_used_page_no};
  }
  void ZeroDataArea(std::int32_t page_no) { ZeroPageData(path, page_no); }
  // The newline in front ties the match to the start of a line: page 2 of the system directory
  // gives "\ndamage: page 2: system directory: ". Callers put a newline before the output where
  // the finding may be its first line.
  static std::string Line(const std::string& severity, std::int64_t page_no, const std::string& structure) {
    return "\n" + severity + ": page " + std::to_string(page_no) + ": " + structure + ": ";
  }
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // Continues one character after the last match, until find reports nothing more.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(VerifyAccountingTest, SoundFileAccountsForEveryPage) {
  CreateSample();
  ToolRun run = Verify();
  ASSERT_EQ(run.status, kExitOk) << run.out << run.err;
  EXPECT_EQ(run.out.find("damage: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("warning: "), std::string::npos) << run.out;
  // Joins the end of the page summary to the final line, which checks that nothing is printed
  // between them.
  EXPECT_NE(run.out.find(" leaked\n2 tables, 48 records, 41 BLOB values: sound\n"), std::string::npos)
      << run.out;
  run = RunTool({"verify", path, "--json"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out.rfind("{\"sound\": true, \"damage\": 0, \"warnings\": 0, \"pages\": {\"total\": ", 0), 0u)
      << run.out;
  EXPECT_NE(run.out.find("{\"name\": \"people\", \"ok\": true, \"records\": 48, "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("], \"findings\": []}\n"), std::string::npos) << run.out;
}

// Damage that every earlier check let through and an ordinary write then
// turned into the loss of another table: each is found and named.
TEST_F(VerifyAccountingTest, DamageThatPassedTheTableChecks) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path, const Structures& s)> damage;
    // A function and not a number, because page numbers are known only after the case's own
    // database has been built.
    std::function<std::int64_t(const Structures& s)> page;
    const char* structure;
    int code;
  };
  const std::vector<Case> cases = {
      {"a state chain runs on into another table's state page",
       [](const std::string& path, const Structures& s) {
         Bytes next(4);
         // Points the chain of the "people" state at the page where the state of "empty" starts, a
         // page that exists and is valid but belongs elsewhere.
         mvr::StoreLE<std::int32_t>(next.data(), s.empty_state);
         Patch(path, Layout{380}.PageOffset(s.people_state) + mvr::page_header::kNextPageOffset, next);
       },
       [](const Structures& s) { return s.people_state; }, "table 'people' state file",
       mvr::project_errors::kChainMalformed},
      {"the first free-space map page zeroed",
       [](const std::string& path, const Structures&) { ZeroPageData(path, 0); },
       [](const Structures&) { return 0; }, "free-space map", mvr::project_errors::kPageNotMarkedUsed},
      {"LastUsedPageNo -1 over pages in use",
       [](const std::string& path, const Structures&) {
         Bytes last(4);
         mvr::StoreLE<std::int32_t>(last.data(), -1);
         // LastUsedPageNo is the 4-byte value at offset 34 of the file header, right after
         // TotalPageCount at 30.
         Patch(path, 34, last);
       },
       [](const Structures& s) { return s.last_used; }, "header", mvr::project_errors::kHeaderPageCounts},
      {"the table list's data area zeroed",
       [](const std::string& path, const Structures& s) { ZeroPageData(path, s.table_list); },
       [](const Structures& s) { return s.table_list; }, "table list", mvr::project_errors::kChainMalformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateSample();
    // The places are looked up while the file is still whole; after the damage the catalog may not
    // open or may lead elsewhere.
    const Structures structures = Find();
    c.damage(path, structures);
    ToolRun run = Verify();
    EXPECT_EQ(run.status, kExitFailure) << run.out;
    EXPECT_NE(("\n" + run.out).find(Line("damage", c.page(structures), c.structure)), std::string::npos)
        << run.out;
    // Even one damage finding must keep the word "sound" out of the summary.
    EXPECT_EQ(run.out.find(": sound\n"), std::string::npos) << run.out;
    EXPECT_EQ(NativeCodeIn(run.err), c.code) << run.err;
  }
}

// A page marked used that nothing owns wastes space but harms nothing: a
// warning, and the file stays sound.
TEST_F(VerifyAccountingTest, LeakedPageIsAWarning) {
  CreateSample();
  // One page more at the end of the file, marked used in page 0's map and
  // counted in the header, but part of no structure.
  std::int32_t extra = 0;
  {
    mvr::DatabaseCatalog catalog(path, {}, true);
    // Pages are numbered from 0, so the page count is also the number of the next page after the
    // end.
    extra = catalog.PageManager().Header().total_page_count;
  }
  // Makes the file one page longer, with zeros.
  Patch(path, Layout{380}.PageOffset(extra), Bytes(kPageSize, 0));
  // The map has one bit per page, lowest bit first, after the 40-byte header of page 0. For page
  // 43 that is byte 5 and bit 3, a mask of 8. The OR keeps the bits of the other seven pages.
  const std::int64_t bit_byte = Layout{380}.PageOffset(0) + 40 + extra / 8;
  Patch(path, bit_byte, {static_cast<std::uint8_t>(ReadAt(path, bit_byte, 1)[0] | (1 << (extra % 8)))});
  Bytes counts(8);
  // Both counts have to include the new page; otherwise the header itself would be reported as
  // damage and not just the leak as a warning.
  mvr::StoreLE<std::int32_t>(counts.data(), extra + 1);  // TotalPageCount
  mvr::StoreLE<std::int32_t>(counts.data() + 4, extra);  // LastUsedPageNo
  Patch(path, 30, counts);
  ToolRun run = Verify();
  EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
  EXPECT_NE(("\n" + run.out).find(Line("warning", extra, "leaked")), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 1 leaked\n2 tables, 48 records, 41 BLOB values: sound\n"), std::string::npos)
      << run.out;
}

TEST_F(VerifyAccountingTest, ZeroedTableListIsNotSound) {
  CreateSample();
  ZeroDataArea(Find().table_list);
  ToolRun run = Verify();
  EXPECT_EQ(run.status, kExitFailure);
  // Without the list no table can be found, so the totals drop to 0, but the summary must not call
  // the file sound.
  EXPECT_NE(run.out.find("\n0 tables, 0 records, 0 BLOB values: damaged ("), std::string::npos) << run.out;
  // The lost tables' pages are still marked used: leaked.
  EXPECT_NE(run.out.find("(TableMostUpdated Page) is marked used but no structure owns it"),
            std::string::npos)
      << run.out;
}

TEST_F(VerifyAccountingTest, ZeroedMapPageOfAnEncryptedFile) {
  const mvr::TMVRPassword password{"verify pw", 2};
  CreateSample(password);
  setenv(kPasswordVar, "verify pw", 1);
  // Writes zeros over the encrypted bytes in the file, not over the decrypted map.
  ZeroDataArea(0);
  ToolRun run = Verify(true);
  // Removed before the checks, so it does not matter how they end.
  unsetenv(kPasswordVar);
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_NE(run.out.find(Line("damage", 0, "free-space map")), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(Line("damage", 2, "system directory")), std::string::npos) << run.out;
}

TEST_F(VerifyAccountingTest, EveryFindingUpToTheLimitAndJson) {
  CreateSample();
  // With a zeroed map the pages in use look free, which gives many findings from a single patch.
  ZeroDataArea(0);
  ToolRun all = Verify();
  ASSERT_EQ(all.status, kExitFailure);
  // Makes sure that there are far more than two findings, so that the limit below has something to
  // cut.
  ASSERT_GT(Count(all.out, "\ndamage: "), 10u) << all.out;
  ToolRun two = RunTool({"verify", path, "--max-errors", "2"});
  EXPECT_EQ(two.status, kExitFailure);
  // Damage and warnings count together towards the limit.
  EXPECT_EQ(Count(two.out, "damage: ") + Count(two.out, "warning: "), 2u) << two.out;
  EXPECT_NE(two.out.find(" more findings not shown (--max-errors)\n"), std::string::npos) << two.out;
  ToolRun json = RunTool({"verify", path, "--json"});
  EXPECT_EQ(json.status, kExitFailure);
  EXPECT_EQ(json.out.rfind("{\"sound\": false, \"damage\": ", 0), 0u) << json.out;
  // Page 2 is reported as in the text form, with the native code both as a number and at the end
  // of the message.
  EXPECT_NE(
      json.out.find("{\"severity\": \"damage\", \"page\": 2, \"structure\": \"system directory\", "
                    "\"code\": 30966, \"text\": \"Page 2 belongs to system directory but the free-space "
                    "map marks it free - Native error: 30966\"}"),
      std::string::npos)
      << json.out;
  // A limit of 0 is refused as a usage error; it does not mean "no limit".
  EXPECT_EQ(RunTool({"verify", path, "--max-errors", "0"}).status, kExitUsage);
}

}  // namespace verify_cases

}  // namespace
}  // namespace mvrdb
