/*
 * Builds small databases with the engine's own writer, runs the dump command on them and compares
 * the printed JSON lines with text assembled in the test. In each test the catalog is closed
 * before the tool opens the file, so the tool sees what was really stored. The cases cover value
 * formatting, nulls, record order across gaps, offset and limit, BLOBs under ciphers and
 * compression, and text encodings. One test damages a page by hand to see that a cut-off walk is
 * reported. BLOBs appear in the output as a size and a hash, which the helpers here compute
 * separately from the stored data.
 */
#include <crypto++/sha.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/types/date_time.h"
#include "tests/tools/table_fixture.h"
#include "tools/mvrdb/json_value.h"

namespace mvrdb {
namespace {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;
using Bytes = std::vector<std::uint8_t>;

std::string Sha256(const Bytes& bytes) {
  std::uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  CryptoPP::SHA256().CalculateDigest(digest, bytes.data(), bytes.size());
  return HexBytes(digest);
}

// The object dump prints in place of a BLOB's content; spacing and key order must match the tool's
// output exactly.
std::string BlobJson(const Bytes& bytes) {
  return "{\"size\": " + std::to_string(bytes.size()) + ", \"sha256\": \"" + Sha256(bytes) + "\"}";
}

// The bytes i * 13 repeat after 256 positions, so i >> 9 is added to make each 512-byte stretch
// differ from the one before. With seed 3, byte 0 is 3, byte 1 is 16 and byte 512 is 4. Swapped or
// repeated parts of a BLOB thus change its hash.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 9));
  return bytes;
}

// Writes the low byte first whatever the host's byte order: U+4E2D becomes 2D 4E. A character
// beyond U+FFFF arrives as two units and gives four bytes.
Bytes Utf16(const std::u16string& text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// A field's position in this list is the index the test passes to Set, SetText, SetBytes and
// SetBlob, and also the key order in the expected JSON. Adding a field in the middle shifts both,
// as well as the index 23 used below for "bl".
void DefineEveryType(mvr::TMVRTableMetadata& m) {
  struct Field {
    const char* name;
    std::uint8_t advanced;
    std::int32_t size;
  };
  const Field fields[] = {
      {"c", 1, 5},   {"s", 2, 10},  {"wc", 3, 4},  {"ws", 4, 6},  {"si", 5, 0},   {"sm", 6, 0},
      {"i", 7, 0},   {"l", 8, 0},   {"b", 9, 0},   {"w", 10, 0},  {"cd", 11, 0},  {"ai", 12, 0},
      {"sg", 20, 0}, {"f", 21, 0},  {"e", 22, 0},  {"lg", 23, 0}, {"cur", 24, 0}, {"d", 25, 0},
      {"t", 26, 0},  {"dt", 27, 0}, {"ts", 28, 0}, {"by", 29, 3}, {"vb", 30, 4},  {"bl", 31, 0},
      {"m", 33, 0},  {"wm", 35, 0}, {"g", 36, 38},
  };
  for (const Field& f : fields) m.Fields.AddField(f.name, f.advanced, f.size);
  m.Fields.Field(23).BlobCompressionAlgorithm = 1;
  m.Fields.Field(23).BlobCompressionMode = 6;
  // Smaller than the 5000-byte value stored in this field, so the value takes more than one block.
  m.Fields.Field(23).BlobBlockSize = 1000;
}

class DumpCommandTest : public testing::TableDatabaseTest {};

TEST_F(DumpCommandTest, EveryFieldTypeAndNull) {
  CreateDatabase();
  const Bytes large = Pattern(5000, 3);
  {
    // The enclosing block ends the catalog's life before RunTool opens the same file.
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "all", DefineEveryType);
    table.Begin();
    table.SetText(0, "ab");
    table.SetText(1, "caf\xE9");
    table.SetBytes(2, Utf16(u"\u4e2dx"));
    table.SetBytes(3, Utf16(u"h\u00e9"));
    table.Set<std::int16_t>(4, -5);
    table.Set<std::int16_t>(5, -300);
    table.Set<std::int32_t>(6, 2000000000);
    table.Set<std::int64_t>(7, std::numeric_limits<std::int64_t>::min());
    table.Set<std::uint8_t>(8, 200);
    table.Set<std::uint16_t>(9, 60000);
    table.Set<std::int64_t>(10, 4000000000);
    table.Set<std::int32_t>(11, 7);
    // Field "sg" keeps single precision only, so 0.1 comes back as 0.10000000149011612.
    table.Set<double>(12, 0.1);
    table.Set<double>(13, 1.0 / 3);
    table.Set<double>(14, -std::numeric_limits<double>::infinity());
    table.Set<std::int16_t>(15, 1);
    table.Set<double>(16, 12.5);
    table.Set<std::int32_t>(17, mvr::DayNumberOfCivil(2026, 12, 18));
    table.Set<std::int32_t>(18, 45296789);
    // Milliseconds since midnight: 45296 seconds are 12:34:56, and 789 remain.
    std::uint8_t stamp[8];
    // A date and time value is two 32-bit numbers, the day and then the milliseconds of the day.
    // Day 693594 prints as 1899-12-30, and 43200000 ms is noon.
    mvr::StoreLE<std::int32_t>(stamp, 693594);
    mvr::StoreLE<std::int32_t>(stamp + 4, 43200000);
    table.SetBytes(19, Bytes(stamp, stamp + 8));
    table.SetBytes(20, Bytes(stamp, stamp + 8));
    table.SetBytes(21, {0xDE, 0xAD, 0x01});
    // Two bytes in a field of size 4: the dump shows the full width, filled up with zeros, as
    // "00100000".
    table.SetBytes(22, {0x00, 0x10});
    table.SetBlob(23, large);
    table.SetBlob(24, {'a', 'b', 'c'});
    table.SetBlob(25, Utf16(u"hi"));
    table.SetText(26, "{00000000-0000-0000-0000-000000000001}");
    table.Insert();
    // Nothing is set between Begin and Insert, so this record shows what unset fields print as.
    table.Begin();
    table.Insert();
  }
  ToolRun run = RunTool({"dump", path, "all"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // Infinity is a quoted string because JSON has no number for it. The hash of "m" is written out
  // as the published SHA-256 of "abc", which also checks the Sha256 helper that the other BLOB
  // values rely on.
  const std::string first =
      "{\"c\": \"ab\", \"s\": \"caf\xC3\xA9\", \"wc\": \"\xE4\xB8\xADx\", \"ws\": \"h\xC3\xA9\", \"si\": -5, "
      "\"sm\": -300, \"i\": 2000000000, \"l\": -9223372036854775808, \"b\": 200, \"w\": 60000, "
      "\"cd\": 4000000000, \"ai\": 7, \"sg\": 0.10000000149011612, \"f\": 0.3333333333333333, "
      "\"e\": \"-Infinity\", \"lg\": true, \"cur\": 12.5, \"d\": \"2026-12-18\", \"t\": \"12:34:56.789\", "
      "\"dt\": \"1899-12-30 12:00:00.000\", \"ts\": \"1899-12-30 12:00:00.000\", \"by\": \"dead01\", "
      "\"vb\": \"00100000\", \"bl\": " +
      BlobJson(large) +
      ", \"m\": {\"size\": 3, \"sha256\": "
      "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\"}"
      ", \"wm\": " +
      BlobJson(Utf16(u"hi")) + ", \"g\": \"{00000000-0000-0000-0000-000000000001}\"}\n";
  std::string second = "{";
  for (const char* name : {"c", "s",  "wc",  "ws", "si", "sm", "i",  "l",  "b",  "w",  "cd", "ai", "sg", "f",
                           "e", "lg", "cur", "d",  "t",  "dt", "ts", "by", "vb", "bl", "m",  "wm", "g"}) {
    // The autoincrement field gets the next value on insert.
    const std::string value = std::string(name) == "ai" ? "8" : "null";
    second += std::string(second.size() > 1 ? ", " : "") + "\"" + name + "\": " + value;
  }
  second += "}\n";
  EXPECT_EQ(run.out, first + second);
}

// Large integers stay exact, EXTENDED reads back as the double it was made
// from, a WIDESTRING keeps its surrogate pair, a 200000-byte BLOB in its
// hash; --offset and --limit pick records.
TEST_F(DumpCommandTest, EngineWrittenRecordsWithOffsetAndLimit) {
  CreateDatabase({}, 1024);
  Bytes flash(200000);
  for (std::size_t k = 0; k < flash.size(); ++k) flash[k] = static_cast<std::uint8_t>(k * 31 / 7);
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "baby", [](mvr::TMVRTableMetadata& m) {
      // The test never sets this field; the Ids 1, 2 and 3 in the expected lines come from the
      // inserts.
      m.Fields.AddField("Id", 12);
      m.Fields.AddField("Name", 2, 10);
      m.Fields.AddField("Big", 8);
      m.Fields.AddField("Real", 22);
      m.Fields.AddField("When", 27);
      m.Fields.AddField("Yes", 23);
      m.Fields.AddField("Raw", 29, 3);
      m.Fields.AddField("Wide", 4, 5);
      mvr::TMVRFieldDef& blob = m.Fields.AddField("flash", 31);
      blob.BlobCompressionAlgorithm = 1;
      blob.BlobCompressionMode = 9;
    });
    for (int i = 0; i < 3; ++i) {
      table.Begin();
      if (i != 1) table.SetText(1, "caf\xE9");
      table.Set<std::int64_t>(2, 9007199254740993LL);  // not exact as a double
      table.Set<double>(3, 0.1);
      std::uint8_t when[8];
      // One day and 123 ms past the value used in the test above, giving 1899-12-31 12:00:00.123.
      mvr::StoreLE<std::int32_t>(when, 693594 + 1);
      mvr::StoreLE<std::int32_t>(when + 4, 43200123);
      table.SetBytes(4, Bytes(when, when + 8));
      table.Set<std::int16_t>(5, 1);
      table.SetBytes(6, {0xAB, 0x01, 0xFF});
      table.SetBytes(7, Utf16(u"\u00e9\U0001F600"));
      if (i == 0) table.SetBlob(8, flash);
      table.Insert();
    }
  }
  const std::string common =
      ", \"Big\": 9007199254740993, \"Real\": 0.1, \"When\": \"1899-12-31 12:00:00.123\", \"Yes\": true, "
      "\"Raw\": \"ab01ff\", \"Wide\": \"\xC3\xA9\xF0\x9F\x98\x80\", \"flash\": ";
  const std::string first = "{\"Id\": 1, \"Name\": \"caf\xC3\xA9\"" + common + BlobJson(flash) + "}\n";
  const std::string second = "{\"Id\": 2, \"Name\": null" + common + "null}\n";
  const std::string third = "{\"Id\": 3, \"Name\": \"caf\xC3\xA9\"" + common + "null}\n";
  ToolRun run = RunTool({"dump", path, "baby"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, first + second + third);
  EXPECT_EQ(RunTool({"dump", path, "baby", "--offset", "1", "--limit", "1"}).out, second);
  EXPECT_EQ(RunTool({"dump", path, "baby", "--offset", "2"}).out, third);
  run = RunTool({"dump", path, "baby", "--encoding", "CP1252", "--limit", "1"});
  EXPECT_NE(run.out.find("caf\xC3\xA9"), std::string::npos) << run.out;
  // An unknown encoding name is a usage error, not a failure of the dump.
  EXPECT_EQ(RunTool({"dump", path, "baby", "--encoding", "NO-SUCH-CODE"}).status, kExitUsage);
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
      // The shift leaves the low 32 bits zero, so a value cut to 32 bits would print as 0 for each
      // record.
      table.Set<std::int64_t>(1, std::int64_t{n} << 33);
      ids.push_back(table.Insert());
    }
    // Deleting starts after the last insert, so no later insert can fill the gaps.
    for (std::int32_t n = 0; n < 5000; ++n) {
      // Every third record, and all of the records 400..480 (whole pages).
      if (n % 3 == 1 || (n >= 400 && n < 480)) {
        table.Delete(ids[static_cast<std::size_t>(n)]);
      } else {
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
  // The offset counts surviving records, not values of n. With n = 1, 4, 7 and so on gone, two of
  // every three remain, so kept[100] is 150 and the lines are 150, 152 and 153.
  EXPECT_EQ(run.out, line(kept[100]) + line(kept[101]) + line(kept[102]));
  // Fewer than 5000 records survive, so this offset lies past the end and prints nothing.
  run = RunTool({"dump", path, "many", "--offset", "5000"});
  EXPECT_EQ(run.out, "");
  run = RunTool({"dump", path, "many", "--limit", "0"});
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(RunTool({"dump", path, "many", "--limit", "-1"}).status, kExitUsage);
}

// Many small BLOBs share pages, large ones have pages of their own; every
// cipher and every compression algorithm reads back the same values.
TEST_F(DumpCommandTest, BlobsUnderEveryCipherAndCompression) {
  // The sizes lie on both sides of the 2048-byte page, and 9000 and 70000 also exceed the
  // 4000-byte BLOB block set below.
  const std::vector<std::size_t> sizes = {1, 17, 300, 900, 1500, 2047, 2048, 2100, 9000, 70000};
  // Round -1 leaves the password empty; rounds 0 to 7 pass the cipher number along with it.
  for (int cipher = -1; cipher < 8; ++cipher) {
    SCOPED_TRACE("cipher " + std::to_string(cipher));
    mvr::TMVRPassword password;
    if (cipher >= 0) password = {"dump secret", static_cast<std::uint8_t>(cipher)};
    CreateDatabase(password, 2048);
    {
      auto catalog = OpenForWriting();
      for (std::uint8_t algorithm = 0; algorithm < 4; ++algorithm) {
        TableBuilder table(*catalog, "t" + std::to_string(algorithm), [&](mvr::TMVRTableMetadata& m) {
          m.Fields.AddField("n", 7);
          mvr::TMVRFieldDef& blob = m.Fields.AddField("data", 31);
          blob.BlobCompressionAlgorithm = algorithm;
          blob.BlobCompressionMode = algorithm == 0 ? 0 : 5;
          blob.BlobBlockSize = 4000;
        });
        for (std::size_t i = 0; i < sizes.size(); ++i) {
          table.Begin();
          table.Set<std::int32_t>(0, static_cast<std::int32_t>(i));
          // The seed depends on the table as well as the record, so data read from a neighbouring
          // table or record gives another hash. The expected text below must use the same seed.
          table.SetBlob(1, Pattern(sizes[i], static_cast<std::uint8_t>(i + algorithm)));
          table.Insert();
        }
      }
    }
    // The tool receives the name of the variable on its command line, not the password itself.
    if (cipher >= 0) setenv("MVR_DUMP_TEST_PW", "dump secret", 1);
    for (std::uint8_t algorithm = 0; algorithm < 4; ++algorithm) {
      std::vector<std::string> args = {"dump", path, "t" + std::to_string(algorithm)};
      if (cipher >= 0) args.insert(args.end(), {"--password-env", "MVR_DUMP_TEST_PW"});
      ToolRun run = RunTool(args);
      ASSERT_EQ(run.status, kExitOk) << run.err;
      std::string expected;
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        expected += "{\"n\": " + std::to_string(i) +
                    ", \"data\": " + BlobJson(Pattern(sizes[i], static_cast<std::uint8_t>(i + algorithm))) +
                    "}\n";
      }
      EXPECT_EQ(run.out, expected) << "algorithm " << int(algorithm);
    }
    unsetenv("MVR_DUMP_TEST_PW");
  }
}

// The encoding applies to field names as well as values. In GBK the two bytes D6 D0 are one
// character, U+4E2D; by default each byte is a character of its own, so the same name prints as
// two.
TEST_F(DumpCommandTest, EncodingOfTextAndNames) {
  CreateDatabase();
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "gb",
                       [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("\xD6\xD0", 2, 10); });
    table.Begin();
    table.SetText(0, "\xCE\xC4");
    table.Insert();
  }
  ToolRun run = RunTool({"dump", path, "gb", "--encoding", "GBK"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "{\"\xE4\xB8\xAD\": \"\xE6\x96\x87\"}\n");
  run = RunTool({"dump", path, "gb"});
  EXPECT_EQ(run.out, "{\"\xC3\x96\xC3\x90\": \"\xC3\x8E\xC3\x84\"}\n") << "ISO-8859-1 by default";
}

// A walk that ends early at a page of another table is reported, not taken
// for the end of the table.
TEST_F(DumpCommandTest, WalkEndingShortOfTheRecordCountFails) {
  CreateDatabase({}, 512);
  std::int32_t second_page = -1;
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "t", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("n", 7); });
    for (std::int32_t n = 0; n < 200; ++n) {
      table.Begin();
      table.Set<std::int32_t>(0, n);
      const mvr::TMVRRecordID id = table.Insert();
      // Taken from the last insert, so the damaged page is not the one holding record 0.
      if (n == 199) second_page = id.PageNo;
    }
  }
  std::int64_t offset = 0;
  {
    mvr::DatabaseCatalog catalog(path, {}, true);
    // File position of the page's owner field: the start of page 0, plus the page number times the
    // 512-byte page size, plus the field's place in the header. The page number is widened before
    // multiplying.
    offset = catalog.PageManager().FirstPageOffset() + std::int64_t{second_page} * 512 +
             mvr::page_header::kOwnerTableOffset;
  }
  // Opening for both reading and writing keeps the file's content; output mode alone would empty
  // it.
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  const std::int32_t other_table = 77;
  io.write(reinterpret_cast<const char*>(&other_table), 4);
  // Closing writes out the buffered bytes before the tool reads the file.
  io.close();
  ToolRun run = RunTool({"dump", path, "t"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 20292) << run.err;
  // Finding the text at position 0 means the output starts with it. Records are therefore printed
  // even though the command ends in failure.
  EXPECT_EQ(run.out.rfind("{\"n\": 0}\n", 0), 0u) << "the records before the damage are printed";
}

// A table that does not exist is a failure with a native code, while a malformed command line is a
// usage error. The case with "--offset x" names the same absent table and still gives the usage
// status, so the bad option takes precedence.
TEST_F(DumpCommandTest, UnknownTableAndUsage) {
  CreateDatabase();
  ToolRun run = RunTool({"dump", path, "none"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 30396) << run.err;
  EXPECT_EQ(RunTool({"dump", path}).status, kExitUsage);
  EXPECT_EQ(RunTool({"dump", path, "none", "--offset", "x"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"dump", "--help"}).status, kExitOk);
}

}  // namespace
}  // namespace mvrdb
