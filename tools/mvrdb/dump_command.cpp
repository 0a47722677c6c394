// mvrdb dump FILE TABLE: every record of a table in natural order, one JSON
// object per line, keys = field names in field order, values in the forms of
// json_value.h; BLOB, MEMO and WIDEMEMO fields as {"size": N, "sha256": HEX}
// of the whole uncompressed value, read in full.
#include <crypto++/sha.h>

#include <ostream>

#include "engine/common/mvr_exception.h"
#include "engine/core/metadata/type_support.h"
#include "tools/mvrdb/json_value.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_source.h"

namespace mvrdb {
namespace {

const char kUsage[] =
    "Usage: mvrdb dump FILE TABLE [--encoding NAME] [--offset N] [--limit N]\n"
    "                  [password options]\n\n"
    "Prints the records of TABLE in natural order, one JSON object per line.\n"
    "NULL is null; integers are exact; SINGLE, FLOAT, EXTENDED and CURRENCY are\n"
    "numbers that read back to the same double (\"NaN\", \"Infinity\", \"-Infinity\"\n"
    "as strings); LOGICAL is true/false; DATE \"YYYY-MM-DD\", TIME \"HH:MM:SS.mmm\",\n"
    "DATETIME and TIMESTAMP \"YYYY-MM-DD HH:MM:SS.mmm\"; BYTES and VARBYTES are\n"
    "lower-case hex of the declared bytes; BLOB, MEMO and WIDEMEMO fields are\n"
    "{\"size\": N, \"sha256\": \"...\"} of the uncompressed value.\n\n"
    "  --encoding NAME      iconv name of the single-byte text (default ISO-8859-1)\n"
    "  --offset N           skip the first N records\n"
    "  --limit N            print at most N records\n";

constexpr long long kNoLimit = -1;
// The record page index and the table state disagree.
constexpr std::int32_t kIndexStateMismatch = 20292;

// Hashes and counts the value piece by piece, so the whole BLOB is never held in memory here.
// ReadBlob gets only a field number, so this must run while the wanted record is still the table's
// current one.
std::string BlobJson(TableSource& table, std::int32_t field_no) {
  CryptoPP::SHA256 hash;
  std::int64_t size = 0;
  table.ReadBlob(field_no, [&](std::span<const std::uint8_t> piece) {
    hash.Update(piece.data(), piece.size());
    size += static_cast<std::int64_t>(piece.size());
  });
  std::uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  hash.Final(digest);
  return "{\"size\": " + std::to_string(size) + ", \"sha256\": \"" + HexBytes(digest) + "\"}";
}

// The line is built completely before it is written, so an exception while a BLOB is being read
// leaves no half-finished JSON object in the output. keys must hold one ready-quoted name per
// field, in field order.
void PrintRecord(TableSource& table, std::span<const std::uint8_t> record,
                 const std::vector<std::string>& keys, const SingleByteDecoder& decoder, std::ostream& out) {
  const mvr::TMVRFieldDefs& fields = table.Fields();
  std::string line = "{";
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const mvr::TMVRFieldDef& field = fields.Field(i);
    if (i > 0) line += ", ";
    line += keys[static_cast<std::size_t>(i)];
    line += ": ";
    // The record starts with a bitmap of one bit per field, lowest bit first, where a set bit
    // means NULL. Field 10 is bit 2 of byte 1. It is tested before the type, so a NULL BLOB prints
    // null and not an object of size 0.
    const bool null = (record[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
    if (null) {
      line += "null";
    } else if (mvr::table_types::IsBlobBaseType(field.BaseFieldType)) {
      line += BlobJson(table, i);
    } else {
      line += JsonValue(field.BaseFieldType,
                        record.subspan(static_cast<std::size_t>(field.MemoryOffset),
                                       static_cast<std::size_t>(field.MemoryDataSize)),
                        decoder);
    }
  }
  line += "}\n";
  out << line;
}

int RunDump(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--encoding", "--offset", "--limit"});
  ArgParser parser(values, {});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const long long offset = parser.IntValue("--offset", 0, 0, INT64_MAX);
  // The default of -1 lies outside the accepted range, so it can only mean that the option is
  // absent; --limit 0 is a real limit and prints nothing.
  const long long limit = parser.IntValue("--limit", kNoLimit, 0, INT64_MAX);
  SingleByteDecoder decoder(parser.Value("--encoding").value_or("ISO-8859-1"));
  // Declared before the table, so it is destroyed after the table that was opened from it.
  std::unique_ptr<DatabaseSource> database = OpenDatabaseSource(parser.Positionals()[0], parser, io);
  std::unique_ptr<TableSource> table = database->OpenTable(parser.Positionals()[1]);

  const mvr::TMVRFieldDefs& fields = table->Fields();
  // The field names are decoded and quoted once here, since they are the same for every record.
  std::vector<std::string> keys;
  for (std::int32_t i = 0; i < fields.Count(); ++i)
    keys.push_back(JsonString(decoder.ToUtf8(fields.Field(i).Name())));

  long long skipped = 0, printed = 0;
  std::span<const std::uint8_t> record;
  for (;;) {
    // Tested before the next record is fetched, so a reached limit returns at once and bypasses
    // the record count check below. With --offset 2 --limit 3 the walk stops after five records,
    // which says nothing about the table's total.
    if (limit != kNoLimit && printed >= limit) return kExitOk;
    if (!table->NextRecord(record)) break;
    // Skipped records are still walked one by one, and counted, so that the total below covers
    // them too.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    PrintRecord(*table, record, keys, decoder, io.out);
    ++printed;
  }
  // Natural-order navigation ends quietly at a page it cannot use; a walk
  // that ends short of the table's record count is damage, not the end.
  const auto delivered = static_cast<std::uint32_t>(skipped + printed);
  if (delivered != static_cast<std::uint32_t>(table->RecordCount())) {
    throw mvr::EMVRException(
        kIndexStateMismatch, "Invalid table RecordPageIndex or MostUpdated. %s",
        {std::to_string(delivered) +
         " records read in natural order, MostUpdated.RecordCount=" + std::to_string(table->RecordCount())});
  }
  return kExitOk;
}

}  // namespace

Command MakeDumpCommand() {
  return {"dump", "print a table's records as JSON lines", std::string(kUsage) + kPasswordHelp, RunDump};
}

}  // namespace mvrdb
