// mvrdb tables / schema / dump / verify: a database's tables read on the read
// road (the file is opened read-only and not changed).
#include <cryptopp/sha.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/common/utf8.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/compression/compression.h"
#include "engine/core/code_page.h"
#include "engine/core/filter/filter_literal.h"
#include "engine/core/filter/filter_syntax_error.h"
#include "engine/core/index/locale_collation.h"
#include "engine/core/metadata/type_support.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/integrity_checker.h"
#include "engine/disk/system_directory.h"
#include "engine/disk/table_list_file.h"
#include "engine/local/disk_table_data.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "engine/types/data_types.h"
#include "engine/types/date_time.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/base64.h"
#include "tools/mvrdb/catalog_open.h"
#include "tools/mvrdb/engine_session.h"
#include "tools/mvrdb/field_text.h"
#include "tools/mvrdb/json_text.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_write.h"
#include "tools/mvrdb/text_encoder.h"

namespace mvrdb {
namespace {

// The session number handed to the disk-layer calls below that ask for one.
constexpr std::int32_t kSession = 0;


// Decodes at most `count` little-endian units and stops early at a zero unit. A surrogate pair is
// joined: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600, all in hex. A surrogate without its
// partner becomes U+FFFD, so the result stays valid UTF-8.
std::string Utf16ToUtf8(const std::uint8_t* units, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = mvr::LoadLE<std::uint16_t>(units + 2 * i);
    if (c == 0) break;
    // The test on i + 1 keeps the look-ahead inside the buffer. A high surrogate in the last unit
    // therefore falls through to the branch below and becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      const std::uint32_t low = mvr::LoadLE<std::uint16_t>(units + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        // `i` is not advanced here: the unit after a broken pair is decoded in its own right on
        // the next turn.
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    mvr::AppendUtf8(out, c);
  }
  return out;
}

// ------------------------------------------------------------------- tables

const char kTablesUsage[] =
    "Usage: mvrdb tables FILE [--json] [--encoding NAME] [password options]\n\n"
    "Prints the names of the tables of FILE, one per line, in UTF-8 (control\n"
    "bytes as \\xNN). A name printed without escapes can be given to dump,\n"
    "schema and extract as it is (with the same --encoding), in any letter\n"
    "case.\n\n"
    "  --json               one JSON object: {\"tables\": [{\"name\", \"table_id\"}]}\n";

// The set lists the options that take a value, the braces those that are plain flags. The
// arguments are checked before the file is opened, so a usage error is reported without touching
// it.
int RunTables(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert(kEncodingOption);
  ArgParser parser(values, {"--json"});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  auto catalog = OpenCatalogReadOnly(parser, parser.Positionals()[0], io);
  // Refers to the list inside `catalog`, which has to live until the printing is done.
  const auto& entries = catalog->Tables().Entries();
  if (!parser.Has("--json")) {
    for (const auto& entry : entries) io.out << NameForDisplay(entry.name, code_page) << "\n";
    return kExitOk;
  }
  io.out << "{\"tables\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    io.out << (i ? ", " : "") << "{\"name\": " << TextJson(entries[i].name, code_page)
           << ", \"table_id\": " << entries[i].table_id << "}";
  }
  io.out << "]}\n";
  return kExitOk;
}

// ------------------------------------------------------------------- schema

const char kSchemaUsage[] =
    "Usage: mvrdb schema FILE TABLE [--json] [--encoding NAME] [password options]\n"
    "       mvrdb schema FILE --all [--json] [--encoding NAME] [password options]\n\n"
    "Prints the engine's own definitions of TABLE: fields (name, declared type,\n"
    "storage type, size, BLOB compression), indexes and constraints.\n\n"
    "  --all                those of every table\n"
    "  --json               one JSON object instead of text; with --all a JSON\n"
    "                       array of them, which create --schema reads\n";

// AddConstraint in schema_json.cpp compares against these same strings: it builds the first three
// and refuses CHECK and UNKNOWN. A change of spelling here has to be made there too.
std::string ConstraintTypeName(mvr::TMVRConstraintType type) {
  switch (type) {
    case mvr::TMVRConstraintType::kPrimary:
      return "PRIMARY KEY";
    case mvr::TMVRConstraintType::kUnique:
      return "UNIQUE";
    case mvr::TMVRConstraintType::kNotNull:
      return "NOT NULL";
    case mvr::TMVRConstraintType::kCheck:
      return "CHECK";
    default:
      return "UNKNOWN";
  }
}

// The definitions of an open table, as its cursor holds them.
struct SchemaView {
  // The reference members borrow from the open cursor, so a view must not be used after its table
  // is closed. Only the depths are its own copy.
  const std::string& name;
  std::int32_t table_id;
  const mvr::TMVRFieldDefs& fields;
  const mvr::TMVRIndexDefs& indexes;
  const mvr::TMVRConstraintDefs& constraints;
  // Levels of each index's tree, in definition order; -1 when it cannot be read.
  std::vector<std::int32_t> index_depths;
  const mvr::TMVRCodePage& code_page;

  const std::string& Name() const { return name; }
  std::int32_t TableID() const { return table_id; }
  const mvr::TMVRFieldDefs& FieldDefs() const { return fields; }
  const mvr::TMVRIndexDefs& IndexDefs() const { return indexes; }
  const mvr::TMVRConstraintDefs& ConstraintDefs() const { return constraints; }
};

// A negative depth is the mark for "cannot be read" and becomes JSON null; the text form prints a
// question mark instead.
std::string DepthJson(std::int32_t depth) { return depth < 0 ? "null" : std::to_string(depth); }

// Tree depths through the table's index manager: the index objects open as
// for an indexed read. An index that cannot be read shows no depth; schema
// still lists it.
std::vector<std::int32_t> IndexDepths(const mvr::TMVRLocalCursor& cursor) {
  std::vector<std::int32_t> depths;
  // Null when the cursor's data is not a disk table; every index then keeps the depth -1.
  auto* disk = dynamic_cast<mvr::DiskTableData*>(cursor.TableData);
  // Held until the function returns, so all the depths are read under one lock of the database.
  std::lock_guard guard(cursor.DatabaseData->Lock());
  for (std::int32_t i = 0; i < cursor.IndexDefs.Count(); ++i) {
    std::int32_t depth = -1;
    // The try block sits inside the loop so that an unreadable index loses only its own depth and
    // the ones after it are still read.
    try {
      if (disk != nullptr) {
        const std::int32_t id = cursor.IndexDefs.GetIndexDef(i).ObjectID();
        depth = disk->Table().IndexManager().GetIndex(id).Depth(kSession);
      }
    } catch (const mvr::EMVRException&) {
      depth = -1;
    }
    // Exactly one entry is added per index, whatever happened above. The printers look depths up
    // by index position and rely on this.
    depths.push_back(depth);
  }
  return depths;
}

// An algorithm by its name; an id the engine does not know stays a number
// (JSON: a number instead of a name string).
std::string CompressionText(std::uint8_t algorithm) {
  // An empty name is the sign of an id without a known algorithm.
  const std::string_view name = mvr::CompressionAlgorithmName(algorithm);
  return name.empty() ? "unknown (" + std::to_string(algorithm) + ")" : std::string(name);
}

// CompressionOf in schema_json.cpp reads both forms back, so an algorithm id without a name
// survives a trip through schema and create.
std::string CompressionJson(std::uint8_t algorithm) {
  const std::string_view name = mvr::CompressionAlgorithmName(algorithm);
  return name.empty() ? std::to_string(algorithm) : JsonString(std::string(name));
}

// Writes one table as one object on one line. The keys are a contract with schema_json.cpp, which
// refuses a key it does not list: a key added here must be added to the matching RequireKnownKeys
// call there, or the output can no longer be read back.
void PrintSchemaJson(const SchemaView& table, std::ostream& out) {
  auto NameJson = [&](std::string_view stored) { return TextJson(stored, table.code_page); };
  const auto& fields = table.FieldDefs();
  out << "{\"table\": " << NameJson(table.Name()) << ", \"table_id\": " << table.TableID()
      << ", \"fields\": [";
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const auto& f = fields.Field(i);
    out << (i ? ", " : "") << "{\"name\": " << NameJson(f.Name()) << ", \"object_id\": " << f.ObjectID()
        << ", \"type\": " << JsonString(mvr::table_types::AdvancedDataTypeName(f.AdvancedFieldType))
        << ", \"base_type\": " << JsonString(mvr::table_types::BaseDataTypeName(f.BaseFieldType))
        << ", \"size\": " << f.Size;
    // Fields of other types leave these keys out, and the reader then falls back on its defaults.
    // The mode is cast to int because a one-byte value would be printed as a character.
    if (mvr::table_types::IsBlobBaseType(f.BaseFieldType)) {
      out << ", \"blob_compression\": " << CompressionJson(f.BlobCompressionAlgorithm)
          << ", \"blob_compression_mode\": " << int(f.BlobCompressionMode)
          << ", \"blob_block_size\": " << f.BlobBlockSize;
    }
    out << "}";
  }
  out << "], \"indexes\": [";
  const auto& indexes = table.IndexDefs();
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const auto& index = indexes.GetIndexDef(i);
    out << (i ? ", " : "") << "{\"name\": " << NameJson(index.Name())
        << ", \"unique\": " << (index.Unique ? "true" : "false")
        << ", \"primary\": " << (index.Primary ? "true" : "false") << ", \"root_page\": " << index.RootPageNo
        << ", \"depth\": " << DepthJson(table.index_depths[static_cast<std::size_t>(i)])
        << ", \"columns\": [";
    for (std::int32_t c = 0; c < index.ColumnCount(); ++c) {
      const auto& column = index.Columns(c);
      out << (c ? ", " : "") << "{\"field\": " << NameJson(column.FieldName)
          << ", \"descending\": " << (column.Descending ? "true" : "false")
          << ", \"case_insensitive\": " << (column.CaseInsensitive ? "true" : "false")
          << ", \"max_indexed_size\": " << column.MaxIndexedSize << "}";
    }
    out << "]}";
  }
  out << "], \"constraints\": [";
  const auto& constraints = table.ConstraintDefs();
  for (std::int32_t i = 0; i < constraints.Count(); ++i) {
    const auto& c = constraints.Constraint(i);
    out << (i ? ", " : "") << "{\"name\": " << NameJson(c.Name())
        << ", \"type\": " << JsonString(ConstraintTypeName(c.ConstraintType()))
        << ", \"object\": " << NameJson(c.Object.Name) << "}";
  }
  // The line break also ends each object inside the array of --all, so the comma between two
  // tables starts the next line.
  out << "]}\n";
}

// The text form is shorter than the JSON: it leaves out object ids, base types, case-insensitive
// columns and the maximum indexed size.
void PrintSchemaText(const SchemaView& table, std::ostream& out) {
  // Binds the table's code page to the function of the same name. The lambda hides that function,
  // so the call inside needs the mvrdb:: prefix to reach it.
  auto NameForDisplay = [&](std::string_view stored) {
    return mvrdb::NameForDisplay(stored, table.code_page);
  };
  const auto& fields = table.FieldDefs();
  out << "Table " << NameForDisplay(table.Name()) << " (id " << table.TableID() << ")\nFields:\n";
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const auto& f = fields.Field(i);
    out << "  " << NameForDisplay(f.Name()) << "  "
        << mvr::table_types::AdvancedDataTypeName(f.AdvancedFieldType);
    // A size of 0 is left out, so a type without a length prints as its bare name.
    if (f.Size != 0) out << "(" << f.Size << ")";
    if (mvr::table_types::IsBlobBaseType(f.BaseFieldType)) {
      out << "  compression " << CompressionText(f.BlobCompressionAlgorithm) << " mode "
          << int(f.BlobCompressionMode) << " block " << f.BlobBlockSize;
    }
    out << "\n";
  }
  out << "Indexes:\n";
  for (std::int32_t i = 0; i < table.IndexDefs().Count(); ++i) {
    const auto& index = table.IndexDefs().GetIndexDef(i);
    out << "  " << NameForDisplay(index.Name()) << (index.Primary ? "  primary" : "")
        << (index.Unique ? "  unique" : "") << "  (";
    for (std::int32_t c = 0; c < index.ColumnCount(); ++c) {
      out << (c ? ", " : "") << NameForDisplay(index.Columns(c).FieldName)
          << (index.Columns(c).Descending ? " DESC" : "");
    }
    out << ")  root " << index.RootPageNo << "  depth ";
    // Valid because IndexDepths returns one depth per index, in the same order as these
    // definitions.
    const std::int32_t depth = table.index_depths[static_cast<std::size_t>(i)];
    out << (depth < 0 ? std::string("?") : std::to_string(depth)) << "\n";
  }
  out << "Constraints:\n";
  for (std::int32_t i = 0; i < table.ConstraintDefs().Count(); ++i) {
    const auto& c = table.ConstraintDefs().Constraint(i);
    out << "  " << NameForDisplay(c.Name()) << "  " << ConstraintTypeName(c.ConstraintType()) << "  "
        << NameForDisplay(c.Object.Name) << "\n";
  }
}

// Prints the definitions of the stored table `table_name` of the open database.
void PrintTableSchema(const std::string& table_name, const mvr::TMVRCodePage& code_page, bool json,
                      std::ostream& out) {
  auto table = std::make_unique<mvr::TMVRTable>(nullptr);
  table->SetName(table_name);
  // Must be the same string as RunSchema gives its database: this name is what ties the table to
  // it here.
  table->SetDatabaseName("mvrdb_schema");
  table->SetTableName(table_name);
  table->SetReadOnly(true);
  table->Open();
  // The cursor exists only once the table is open, and the view below borrows from it, so the
  // printing has to come between Open and Close.
  const mvr::TMVRLocalCursor& cursor = *table->Cursor();
  const SchemaView view{cursor.TableData->TableName(),
                        cursor.TableData->TableID(),
                        cursor.TableFieldDefs,
                        cursor.IndexDefs,
                        cursor.ConstraintDefs,
                        IndexDepths(cursor),
                        code_page};
  if (json) {
    PrintSchemaJson(view, out);
  } else {
    PrintSchemaText(view, out);
  }
  table->Close();
}

// Handles one table or, with --all, every table, through the same PrintTableSchema. The arguments
// are parsed and converted before the engine starts.
int RunSchema(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert(kEncodingOption);
  ArgParser parser(values, {"--json", "--all"});
  parser.Parse(args);
  const bool one_table = !parser.Has("--all");
  // With --all the file is the only positional argument; otherwise the table name is required as
  // well.
  parser.RequirePositionals(one_table ? 2 : 1, one_table ? 2 : 1);
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const std::string typed_table =
      one_table ? StoredName(parser.Positionals()[1], "table", code_page) : std::string();
  const bool json = parser.Has("--json");
  // The table is opened through the database components, as the player does.
  EngineForCommand engine(io);
  // Declared after `engine`, so it is destroyed first, also when an exception leaves the function.
  auto database = std::make_unique<mvr::TMVRDatabase>(nullptr);
  database->SetName("mvrdb");
  database->SetDatabaseName("mvrdb_schema");
  database->SetDatabaseFileName(parser.Positionals()[0]);
  database->SetReadOnly(true);
  // The password has to be in place before Open, which may need it to read the file.
  ApplyPasswordOptions(*database, parser, io);
  database->Open();
  if (one_table) {
    // The typed name is matched against the stored ones first, because PrintTableSchema expects
    // the name as the database holds it.
    PrintTableSchema(MatchTableName(*database, typed_table, code_page), code_page, json, io.out);
    database->Close();
    return kExitOk;
  }
  // Every table: a JSON array (what create reads), or the texts one after another.
  std::vector<std::string> names;
  // Without an engine session the list stays empty, and --all --json then prints an empty array.
  if (database->EngineSession() != nullptr) database->EngineSession()->GetTableNames(names);
  if (json) io.out << "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Printed before every table but the first. As each table ends its own line, the JSON reads
    // "{...}", then ",{...}", then "]", and in text form a blank line parts the tables.
    if (i > 0) io.out << (json ? "," : "\n");
    PrintTableSchema(names[i], code_page, json, io.out);
  }
  if (json) io.out << "]\n";
  database->Close();
  return kExitOk;
}

// --------------------------------------------------------------------- dump

const char kDumpUsage[] =
    "Usage: mvrdb dump FILE TABLE [--index NAME] [--reverse] [--rowid] [--blob-data]\n"
    "                  [--offset N] [--limit N] [--recno N] [--encoding NAME]\n"
    "                  [--collation LOCALE] [--threads N] [--where EXPR]\n"
    "                  [--range LOW..HIGH] [password options]\n\n"
    "Prints the records of TABLE in natural order (or that of --index), one\n"
    "JSON object per line,\n"
    "keys = field names in field order. BLOB fields print the size and SHA-256\n"
    "of the whole uncompressed value (with --blob-data the value itself), so\n"
    "that the lines can be given to import.\n\n"
    "  --index NAME         the order of index NAME (see schema)\n"
    "  --reverse            from the last record to the first\n"
    "  --rowid              add \"_rid\": [page, slot] as the first key\n"
    "  --blob-data          print each BLOB value whole as {\"base64\": \"...\"}\n"
    "  --offset N           skip the first N records (of the chosen order)\n"
    "  --limit N            print at most N records\n"
    "  --recno N            print only record number N (from 1) of the chosen\n"
    "                       order, clamped to the record count\n"
    "  --collation LOCALE   text order of index keys (ICU locale, default en-US)\n"
    "  --threads N          threads that decode BLOB blocks, 1 to 16 (default: one\n"
    "                       per processor, at most 16)\n"
    "  --where EXPR         only the records for which the filter expression EXPR\n"
    "                       is true (a field compared with a literal by =, <>, <,\n"
    "                       <=, >, >=, IS [NOT] NULL, [NOT] LIKE; AND, OR, NOT,\n"
    "                       parentheses; literals: numbers, 'text', NULL, TRUE,\n"
    "                       FALSE); offset, limit and recno count among them\n"
    "  --range LOW..HIGH    only the records whose leading column of --index lies\n"
    "                       from LOW to HIGH (filter literals; either end may be\n"
    "                       empty); reads only the index pages of the range and\n"
    "                       their records\n";

// The size counts the bytes actually read, so it can be compared with the length the stream
// reports. The hash covers those same bytes and is kept as hex text.
struct BlobDigest {
  std::int64_t size = 0;
  std::string sha256;
};

// Reads a BLOB straight from the disk table for verify, in pieces of 65,536 bytes, so memory use
// does not grow with the value. Dump reads through the components and uses DigestStream instead.
BlobDigest DigestBlob(mvr::TMVRDiskTable& table, std::span<std::uint8_t> record, std::int32_t field_no) {
  auto holder = table.OpenBlobStream(kSession, record, field_no, false);
  CryptoPP::SHA256 hash;
  std::vector<std::uint8_t> chunk(1 << 16);
  BlobDigest digest;
  holder.Blob->SetPosition(0);
  for (;;) {
    const std::int32_t got = holder.Blob->Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    // Ends the loop at the end of the value as well as on a read that gives nothing; the size
    // check after the loop tells the two apart.
    if (got <= 0) break;
    hash.Update(chunk.data(), static_cast<std::size_t>(got));
    digest.size += got;
  }
  // Without this check a value cut short would yield a plausible digest of its first part.
  if (digest.size != holder.Blob->GetSize()) {
    throw mvr::EMVRException(20162, "Cannot read BLOB field value");
  }
  std::uint8_t out[CryptoPP::SHA256::DIGESTSIZE];
  hash.Final(out);
  digest.sha256 = Hex(out, sizeof out);
  return digest;
}

// The size and SHA-256 of a BLOB value read whole from `stream`.
BlobDigest DigestStream(platform::TStream& stream) {
  CryptoPP::SHA256 hash;
  // Reads of many blocks at once let a compressed value decode them in parallel.
  std::vector<std::uint8_t> chunk(
      static_cast<std::size_t>(std::clamp<std::int64_t>(stream.Size(), 1, 16 << 20)));
  BlobDigest digest;
  for (;;) {
    // The buffer is never empty: a value of size 0 still gets one byte. A value of 40 MiB gets the
    // ceiling of 16 MiB and, when each read fills the buffer, arrives as 16, 16 and 8 MiB before a
    // last read returns nothing.
    const std::int32_t got = stream.Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    if (got <= 0) break;
    hash.Update(chunk.data(), static_cast<std::size_t>(got));
    digest.size += got;
  }
  // The bytes received must add up to the size the stream states, or the digest would describe
  // only part of the value.
  if (digest.size != stream.Size()) throw mvr::EMVRException(20162, "Cannot read BLOB field value");
  std::uint8_t out[CryptoPP::SHA256::DIGESTSIZE];
  hash.Final(out);
  digest.sha256 = Hex(out, sizeof out);
  return digest;
}

// The whole value of a BLOB stream as {"base64": "..."}.
std::string BlobDataJson(platform::TStream& stream) {
  // The whole value is held in memory, and its base64 text, a third longer, is built beside it. A
  // negative size is treated as 0, since the cast would turn it into a huge allocation.
  std::vector<std::uint8_t> value(static_cast<std::size_t>(std::max<std::int64_t>(stream.Size(), 0)));
  std::size_t filled = 0;
  while (filled < value.size()) {
    // Capping each request at 16 MiB keeps the cast to 32 bits exact, even when more than 2 GiB
    // remain.
    const auto want = static_cast<std::int32_t>(std::min<std::size_t>(value.size() - filled, 16 << 20));
    const std::int32_t got = stream.Read(value.data() + filled, want);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // The buffer was zero-filled when it was made, so a short read would otherwise be printed with
  // zeros for the missing tail.
  if (filled != value.size()) {
    throw mvr::EMVRException(20162, "Cannot read BLOB field value");
  }
  // The base64 alphabet has no character that JSON needs escaped, so the text goes between the
  // quotes as it is.
  return "{\"base64\": \"" + Base64Encode(value.data(), value.size()) + "\"}";
}

// One field of `record` (laid out by `defs`) as JSON; `blob` gives a BLOB field's JSON.
// (A template rather than std::function: dump calls it per field of every record.)
template <typename BlobJson>
std::string FieldJson(const mvr::TMVRFieldDefs& defs, std::span<std::uint8_t> record, std::int32_t field_no,
                      const mvr::TMVRCodePage& code_page, const BlobJson& blob) {
  const auto& field = defs.Field(field_no);
  // Asked before the slot is touched: a field without a value prints as null, whatever its bytes
  // hold.
  if (!mvr::TMVRBaseFieldManager::ReadRecordField(field_no, defs, nullptr, record)) return "null";
  const std::uint8_t* slot = record.data() + field.MemoryOffset;
  const auto size = static_cast<std::size_t>(field.MemoryDataSize);
  // `blob` runs only for a BLOB field that has a value, so no stream is opened for the others.
  if (mvr::table_types::IsBlobBaseType(field.BaseFieldType)) return blob();
  using mvr::LoadLE;
  switch (field.BaseFieldType) {
    case 1:
    case 3: {
      // The text ends at the first zero byte or, when it fills the slot, at the slot's end.
      // strnlen keeps the read inside the slot in the second case.
      const auto* text = reinterpret_cast<const char*>(slot);
      return TextJson(std::string_view(text, strnlen(text, size)), code_page);
    }
    case 2:
    case 4:
      // The slot size is in bytes and the converter counts 16-bit units, hence the halving.
      return JsonString(Utf16ToUtf8(slot, size / 2));
    case 5:
      // The cast makes the byte signed: FE hex prints as -2 here, but as 254 in case 9. to_string
      // widens it to int, so digits are printed and not a character.
      return std::to_string(static_cast<std::int8_t>(slot[0]));
    case 6:
      return std::to_string(LoadLE<std::int16_t>(slot));
    case 7:
      return std::to_string(LoadLE<std::int32_t>(slot));
    case 8:
      return std::to_string(LoadLE<std::int64_t>(slot));
    case 9:
      return std::to_string(slot[0]);
    case 10:
      return std::to_string(LoadLE<std::uint16_t>(slot));
    case 11:
      return std::to_string(LoadLE<std::uint32_t>(slot));
    case 12:
      return JsonDouble(LoadLE<float>(slot));
    case 13:
    case 22:
      return JsonDouble(LoadLE<double>(slot));
    case 14:
      return JsonDouble(mvr::table_types::ExtendedToDouble(slot));
    case 15:
      return JsonString(DateText(LoadLE<std::int32_t>(slot)));
    case 16:
      return JsonString(TimeText(LoadLE<std::int32_t>(slot)));
    case 17:
      // Two 32-bit halves, the date first and the time four bytes on, printed with a space between
      // them.
      return JsonString(DateText(LoadLE<std::int32_t>(slot)) + " " +
                        TimeText(LoadLE<std::int32_t>(slot + 4)));
    case 21:
      // Any value of the 16-bit slot other than zero counts as true.
      return LoadLE<std::int16_t>(slot) != 0 ? "true" : "false";
    // BYTES: the declared length; VARBYTES: its whole slot (no stored length).
    case 23:
      // The smaller of slot size and declared length is used, so a declared length that is larger
      // than the slot cannot carry the read past its end.
      return JsonString(Hex(slot, std::min<std::size_t>(size, static_cast<std::size_t>(field.Size))));
    case 24:
      return JsonString(Hex(slot, size));
    default:
      // A type without a case of its own is shown as the hex of its whole slot, so the record can
      // still be printed.
      return JsonString(Hex(slot, size));
  }
}

// --range LOW..HIGH: the two ends as filter literals, an empty end open.
struct KeyRangeText {
  // Each list holds one literal or none, and an empty list leaves that end open. They are lists
  // because SetRange takes one value per index column, of which only the leading one is offered
  // here.
  std::vector<mvr::TMVRFilterLiteral> low;
  std::vector<mvr::TMVRFilterLiteral> high;
};

// Cuts at the first ".." outside quotes. 'a..b'..'c' is cut at position 6, after the closing
// quote, and gives 'a..b' and 'c'; 1...5 is cut at position 1 and gives 1 and .5.
KeyRangeText ParseRange(const std::string& text) {
  // The ".." that parts the ends lies outside quoted text.
  std::size_t split = std::string::npos;
  bool quoted = false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    // A doubled quote inside a text flips the state twice and so leaves it as it was.
    if (text[i] == '\'') quoted = !quoted;
    if (!quoted && text[i] == '.' && text[i + 1] == '.') {
      split = i;
      break;
    }
  }
  if (split == std::string::npos) throw UsageError("--range needs LOW..HIGH, not '" + text + "'");
  KeyRangeText range;
  auto end = [&](const std::string& part, std::vector<mvr::TMVRFilterLiteral>& into) {
    // An end that is empty or only spaces adds nothing, so a bare ".." leaves both ends open.
    if (part.find_first_not_of(' ') == std::string::npos) return;
    try {
      into.push_back(mvr::ParseFilterLiteral(part));
    } catch (const mvr::EMVRFilterSyntaxError& error) {
      // Rethrown as a usage error, so the run ends with status 2 and the command's help instead of
      // status 1.
      throw UsageError("--range " + text + ": " + error.what());
    }
  };
  end(text.substr(0, split), range.low);
  // Skips the two dots themselves.
  end(text.substr(split + 2), range.high);
  return range;
}

// Sets up database, table, index, range and filter in that order, then prints either the one
// record of --recno or a walk in the chosen direction. Each record goes out as soon as it is read,
// so an error can follow lines already printed.
int RunDump(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({kEncodingOption, "--offset", "--limit", "--index", "--recno", "--collation", "--where",
                 "--range", kThreadsOption});
  ArgParser parser(values, {"--reverse", "--rowid", "--blob-data"});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const bool blob_data = parser.Has("--blob-data");
  const long long offset = parser.IntValue("--offset", 0, 0, INT64_MAX);
  // The default -1 lies outside what a user may give and means no limit; --limit 0 is valid and
  // prints nothing.
  const long long limit = parser.IntValue("--limit", -1, 0, INT64_MAX);
  // The default 0 is not used as a record number, because the branch below asks whether --recno
  // was given.
  const long long recno = parser.IntValue("--recno", 0, 1, INT64_MAX);
  const bool reverse = parser.Has("--reverse");
  const bool rowid = parser.Has("--rowid");
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  const std::string typed_table = StoredName(parser.Positionals()[1], "table", code_page);
  const std::string index_name = StoredName(parser.Value("--index").value_or(""), "index", code_page);
  const mvr::TMVRNarrowTextEncoder encoder = MakeTextEncoder(code_page);
  // A range applies to the leading column of an index, so it has no meaning without one.
  if (parser.Has("--range") && index_name.empty()) throw UsageError("--range needs --index");
  const std::optional<KeyRangeText> range =
      parser.Has("--range") ? std::optional(ParseRange(*parser.Value("--range"))) : std::nullopt;
  // The records come through the database components, as the player reads
  // them: their errors are the components' (10026 for a failed fetch).
  EngineForCommand engine(io);
  // This and `engine` are declared before the database and the table, so they are destroyed after
  // both.
  DecoderThreadsForCommand threads(parser);
  auto database = std::make_unique<mvr::TMVRDatabase>(nullptr);
  database->SetName("mvrdb");
  database->SetDatabaseName("mvrdb_dump");
  database->SetDatabaseFileName(parser.Positionals()[0]);
  database->SetReadOnly(true);
  database->SetDisableTempFiles(true);
  // The collation, the code page and the password are all set before Open.
  database->SetCollation(parser.Value("--collation").value_or(mvr::TMVRLocaleCollation::kDefaultLocale));
  database->SetCodePage(code_page.Name());
  ApplyPasswordOptions(*database, parser, io);
  database->Open();
  const std::string table_name = MatchTableName(*database, typed_table, code_page);
  auto table = std::make_unique<mvr::TMVRTable>(nullptr);
  table->SetName(table_name);
  table->SetDatabaseName("mvrdb_dump");
  table->SetTableName(table_name);
  table->SetReadOnly(true);
  table->Open();
  if (!index_name.empty()) {
    // The definitions are reached through the cursor, so the index can only be looked up after the
    // table is open.
    const auto* index = table->Cursor()->IndexDefs.FindByName(index_name);
    if (index == nullptr) {
      throw mvr::EMVRException(mvr::project_errors::kIndexNameNotFound, "Index '%s' not found",
                               {NameForDisplay(index_name, code_page)});
    }
    // Passes on the definition's own spelling rather than the one typed.
    table->SetIndexName(index->Name());
  }
  // Set ahead of the range and the filter, since both can carry text literals while the stored
  // text is in the file's code page.
  table->SetFilterTextEncoder(encoder);
  // Comes after SetIndexName, because the ends of the range are values of that index's leading
  // column.
  if (range) table->SetRange(range->low, range->high);
  if (parser.Has("--where")) {
    table->SetFilter(*parser.Value("--where"));
    table->SetFiltered(true);
  }
  // Remembers that the walk may leave records out, which rules out the comparison with the stored
  // count at the end.
  const bool selecting = range || parser.Has("--where");
  // Refers to the definitions inside the cursor, so it may be used only until the table is closed.
  const mvr::TMVRFieldDefs& defs = table->Cursor()->TableFieldDefs;
  const auto record_size = static_cast<std::size_t>(table->Cursor()->RecordDataSize);
  // The keys are the same on every line: converted once.
  std::vector<std::string> keys;
  for (std::int32_t i = 0; i < defs.Count(); ++i) {
    keys.push_back(TextJson(defs.Field(i).Name(), code_page) + ": ");
  }
  // Builds the complete line before writing it. If a field or BLOB fails halfway, the exception
  // leaves no broken JSON line in the output.
  auto print_active = [&] {
    // The active buffer is asked for again on each call, because the active record has changed in
    // between.
    std::span<std::uint8_t> record(table->ActiveBuffer(), record_size);
    std::string line = "{";
    if (rowid) {
      const mvr::TMVRRecordID id = table->Cursor()->ReadRecordIDOf(table->ActiveBuffer());
      line += "\"_rid\": [" + std::to_string(id.PageNo) + ", " + std::to_string(id.Slot) + "]";
    }
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      // The stream is opened inside the lambda, so the cost arises only when FieldJson meets a
      // BLOB with a value. It is closed again before the next field.
      auto blob = [&] {
        auto stream = table->CreateBlobStream(table->Fields().Items(i), platform::TBlobStreamMode::bmRead);
        if (blob_data) return BlobDataJson(*stream);
        const BlobDigest digest = DigestStream(*stream);
        return "{\"size\": " + std::to_string(digest.size) + ", \"sha256\": \"" + digest.sha256 + "\"}";
      };
      // The first field needs a comma too when "_rid" already stands before it.
      if (i || rowid) line += ", ";
      line += keys[static_cast<std::size_t>(i)];
      line += FieldJson(defs, record, i, code_page, blob);
    }
    io.out << line << "}\n";
  };
  if (parser.Has("--recno")) {
    // Runs after the range and the filter are set, so the number counts among the records they
    // leave. --offset and --limit have no effect in this branch.
    table->SetRecNo(recno);
    // An empty table or selection has no active record to print; the run then succeeds without
    // output.
    if (!table->IsEmpty()) print_active();
    table->Close();
    database->Close();
    return kExitOk;
  }
  // `index` counts the records passed and `printed` the lines written. With --offset 2 --limit 3,
  // records 0 and 1 are skipped, 2, 3 and 4 are printed, and the loop stops at index 5.
  long long index = 0;
  long long printed = 0;
  // Walking backwards ends at the beginning of the table, so the end test depends on the
  // direction, like the start and the step below.
  auto at_end = [&] { return reverse ? table->Bof() : table->Eof(); };
  reverse ? table->Last() : table->First();
  for (; !at_end(); reverse ? table->Prior() : table->Next(), ++index) {
    // Tested before the offset and before printing, so a limit of 0 stops at once.
    if (limit >= 0 && printed >= limit) break;
    if (index < offset) continue;
    print_active();
    ++printed;
  }
  // A walk that ends before the stored record count means a damaged table
  // (for instance a first record page that belongs to another table): say
  // so rather than exit 0 with a short dump.
  // (A filtered walk has no count to compare with but its own.)
  const std::int32_t expected = selecting ? 0 : table->RecordCount();
  // If the table states 100 records and the walk ends after 60, this throws, although 60 lines are
  // already out. A stop by --limit with records remaining leaves at_end() false and is not an
  // error. For a selection `expected` is 0, so the test cannot succeed.
  if (at_end() && index < expected) {
    throw mvr::EMVRException(
        20292, "Invalid table RecordPageIndex or MostUpdated. The walk ended after %d of %d records",
        {index, expected});
  }
  table->Close();
  database->Close();
  return kExitOk;
}

// ------------------------------------------------------------------- verify

const char kVerifyUsage[] =
    "Usage: mvrdb verify FILE [--max-errors N] [--json] [--collation LOCALE]\n"
    "                    [--encoding NAME] [password options]\n\n"
    "Checks the whole file. Per table: metadata, state, every record page of\n"
    "the record page index, every BLOB value (page checksums are checked on\n"
    "encrypted files), that the record count matches the page index and that\n"
    "its keys ascend. Every record index: each tree page reached once, the\n"
    "neighbour links of every level, separators against their children, leaf\n"
    "entries in index order, exactly one entry per record holding the key the\n"
    "record gives. An order that only the text order of another collation\n"
    "explains is a warning (the file was written with another collation).\n"
    "Then the page accounting: every structure of the file\n"
    "(free-space maps, system directory, table list, sessions file, each\n"
    "table's locks, metadata and state files, record and BLOB page indexes,\n"
    "record, shared and large BLOB pages, record index trees) is walked and\n"
    "each page must belong to exactly one of them, with the type and owner it\n"
    "expects, and be marked used in the free-space maps; no used page may lie\n"
    "beyond LastUsedPageNo and the file size must match TotalPageCount. Used\n"
    "pages that nothing owns are reported as leaked (a warning).\n\n"
    "Every finding is reported with its page and structure. Exits 0 when no\n"
    "damage is found (warnings allowed), 1 when anything is damaged; the first\n"
    "damage is also written to stderr.\n\n"
    "Cost: the accounting reads each page about once (record pages by their\n"
    "header), the table checks read each table's pages once more, the index\n"
    "checks the records of an indexed table once more (records are read by\n"
    "ID only where truncated keys tie): a check of a 1 GB file is bounded by\n"
    "the disk's read speed.\n\n"
    "  --max-errors N       report at most N findings (default 100; all are counted)\n"
    "  --json               one JSON object instead of text\n"
    "  --collation LOCALE   text order of index keys (ICU locale, default en-US)\n";

// `ok` turns true only at the very end of CheckTableContent. When it is false, the counts show how
// far the check came before it met the damage.
struct TableSummary {
  std::string name;
  std::int64_t records = 0;
  std::int64_t record_pages = 0;
  std::int64_t blobs = 0;
  std::int64_t blob_pages = 0;
  bool ok = false;
};

// The records and BLOB values of one table, read on the read road; raises at
// the first damage.
void CheckTableContent(mvr::TMVRDiskPageManager& pages, const mvr::TableListEntry& entry,
                       TableSummary& summary) {
  // The first exception ends the check of this table, so the order of the steps decides which
  // error is reported: stored counts first, then record pages, BLOB pages, and last the records
  // themselves.
  mvr::TMVRDiskTable table(pages, entry, kSession);
  auto& records = table.RecordManager();
  records.RecordPageIndex().VerifyRecordCount(kSession, records.RecordCount());
  summary.record_pages = records.VerifyRecordPages(kSession);
  // A table without a BLOB manager has no such pages and counts 0.
  summary.blob_pages = table.BlobManager() ? table.BlobManager()->VerifyBlobPages(kSession) : 0;
  auto record = table.NewRecordBuffer();
  mvr::TMVRGetRecordRequest request;
  // The request borrows this buffer for the whole walk, so each delivered record overwrites the
  // one before.
  request.RecordBuffer = record;
  const auto& defs = table.FieldDefs();
  for (table.GetRecord(kSession, request); request.Result == mvr::TMVRGetResult::kDelivered;
       table.GetRecord(kSession, request)) {
    ++summary.records;
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      if (!mvr::table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
      // A BLOB field without a value has nothing to read and is not counted.
      if (!mvr::TMVRBaseFieldManager::ReadRecordField(i, defs, nullptr, record)) continue;
      // The digest itself is dropped. Reading the value to its end is the check, and DigestBlob
      // throws when it comes up short.
      DigestBlob(table, record, i);
      ++summary.blobs;
    }
    // Done for each record before the next GetRecord fills the same buffer.
    table.ReleaseRecordBuffer(record);
  }
  // Only the end of the table ends a sound walk, whatever the count says.
  if (request.Result != mvr::TMVRGetResult::kEof || summary.records != records.RecordCount()) {
    // Dump objects only to a walk that is too short; here a walk that delivers more records than
    // the stored count is refused as well.
    throw mvr::EMVRException(20292,
                             "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                             "MostUpdated.RecordCount=%d",
                             {summary.records, records.RecordCount()});
  }
  summary.ok = true;
}

// The table list as the read road loads it; none when it does not load (the
// page accounting reports why).
std::vector<mvr::TableListEntry> LoadTableList(mvr::TMVRDiskPageManager& pages) {
  // Each step needs the one before: the directory is loaded to find the entry of the table list,
  // and the list is opened there before it is loaded.
  try {
    mvr::TMVRSystemDirectory directory(pages);
    directory.Load();
    mvr::TMVRTableListFile list(pages);
    list.Open(directory.FindEntry(mvr::kEntryKindTableList));
    list.Load();
    // Handed back by value, as `list` ends with this function.
    return list.Entries();
  } catch (const platform::Exception&) {
    // With no entries CheckTables has nothing to do, and the run goes on to the page accounting.
    return {};
  }
}

// Checks every listed table and turns an exception into a finding, so damage in one table does not
// keep the next from being checked.
std::vector<TableSummary> CheckTables(mvr::TMVRDiskPageManager& pages, mvr::TMVRIntegrityReport& report,
                                      std::size_t limit) {
  std::vector<TableSummary> summaries;
  for (const mvr::TableListEntry& entry : LoadTableList(pages)) {
    // The row is added before the check, so a table that fails keeps its name and partial counts.
    // The reference holds for this turn only, since the next emplace_back may move the rows.
    TableSummary& summary = summaries.emplace_back();
    summary.name = entry.name;
    try {
      CheckTableContent(pages, entry, summary);
    } catch (const platform::Exception& error) {
      const auto* native = dynamic_cast<const mvr::EMVRException*>(&error);
      // Page -1 says that the finding belongs to no particular page. The code is the engine's own
      // error number, or 0 for an exception that carries none.
      report.Add({mvr::TMVRIntegrityFinding::Severity::kDamage, -1, "table '" + entry.name + "'",
                  native != nullptr ? native->NativeError() : 0, error.what()},
                 limit);
    }
  }
  return summaries;
}

const char* SeverityName(mvr::TMVRIntegrityFinding::Severity severity) {
  return severity == mvr::TMVRIntegrityFinding::Severity::kDamage ? "damage" : "warning";
}

void PrintVerifyText(const std::vector<TableSummary>& tables, const mvr::TMVRIntegrityReport& report,
                     const mvr::TMVRCodePage& code_page, std::ostream& out) {
  auto NameForDisplay = [&](std::string_view stored) { return mvrdb::NameForDisplay(stored, code_page); };
  std::int64_t records = 0;
  std::int64_t blobs = 0;
  for (const TableSummary& t : tables) {
    records += t.records;
    blobs += t.blobs;
    // A failed table gets no line here, since its finding appears below, but what was read of it
    // is already in the totals.
    if (!t.ok) continue;
    out << NameForDisplay(t.name) << ": " << t.records << " records on " << t.record_pages << " pages, "
        << t.blobs << " BLOB values, " << t.blob_pages << " shared BLOB pages: ok\n";
  }
  for (const auto& f : report.findings) {
    out << SeverityName(f.severity) << ": ";
    if (f.page_no >= 0) out << "page " << f.page_no << ": ";
    // The finding's text goes through the same conversion as a name, because it can contain table
    // names in the file's code page.
    out << NameForDisplay(f.structure) << ": " << NameForDisplay(f.text) << "\n";
  }
  const std::int64_t shown = static_cast<std::int64_t>(report.findings.size());
  const std::int64_t all = report.damage_count + report.warning_count;
  // The counts cover all findings while the list stops at the limit: with 130 counted and 100
  // kept, the line says 30 more.
  if (all > shown) out << (all - shown) << " more findings not shown (--max-errors)\n";
  out << "pages: " << report.total_pages << " in the file, " << report.used_pages << " used, "
      << report.owned_pages << " owned, " << report.leaked_pages << " leaked\n";
  out << tables.size() << " tables, " << records << " records, " << blobs << " BLOB values: ";
  // Warnings alone do not count as damage, so a file with leaked pages can still be reported as
  // sound.
  if (report.Damaged()) {
    out << "damaged (" << report.damage_count << " findings of damage, " << report.warning_count
        << " warnings)\n";
  } else {
    out << "sound\n";
  }
}

// Unlike the text form it lists failed tables too, with "ok" false, and prints page -1 as it is
// for a finding without a page.
void PrintVerifyJson(const std::vector<TableSummary>& tables, const mvr::TMVRIntegrityReport& report,
                     const mvr::TMVRCodePage& code_page, std::ostream& out) {
  auto NameJson = [&](std::string_view stored) { return TextJson(stored, code_page); };
  out << "{\"sound\": " << (report.Damaged() ? "false" : "true") << ", \"damage\": " << report.damage_count
      << ", \"warnings\": " << report.warning_count << ", \"pages\": {\"total\": " << report.total_pages
      << ", \"used\": " << report.used_pages << ", \"owned\": " << report.owned_pages
      << ", \"leaked\": " << report.leaked_pages << "}, \"tables\": [";
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const TableSummary& t = tables[i];
    out << (i ? ", " : "") << "{\"name\": " << NameJson(t.name) << ", \"ok\": " << (t.ok ? "true" : "false")
        << ", \"records\": " << t.records << ", \"record_pages\": " << t.record_pages
        << ", \"blob_values\": " << t.blobs << ", \"shared_blob_pages\": " << t.blob_pages << "}";
  }
  out << "], \"findings\": [";
  for (std::size_t i = 0; i < report.findings.size(); ++i) {
    const auto& f = report.findings[i];
    out << (i ? ", " : "") << "{\"severity\": \"" << SeverityName(f.severity) << "\", \"page\": " << f.page_no
        << ", \"structure\": " << NameJson(f.structure) << ", \"code\": " << f.code
        << ", \"text\": " << NameJson(f.text) << "}";
  }
  out << "]}\n";
}

// Table checks and page accounting add to one report, which then decides both the output and the
// exit status. The report goes to the normal output in either case, and damage adds one line on
// the error output.
int RunVerify(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--max-errors", "--collation", kEncodingOption});
  ArgParser parser(values, {"--json"});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  const mvr::TMVRCodePage& code_page = EncodingOption(parser);
  // Shared by both checks, as they fill the same list of findings. At least 1 is required, so the
  // list has room for a finding.
  const auto limit = static_cast<std::size_t>(parser.IntValue("--max-errors", 100, 1, INT32_MAX));
  const mvr::TMVRTextCollation& collation = CollationOption(parser, code_page);
  auto pages = OpenPagesReadOnly(parser, parser.Positionals()[0], io);
  // The table checks come first: their errors are the ones the read road
  // would meet, and the first damage is what stderr shows.
  mvr::TMVRIntegrityReport report;
  const std::vector<TableSummary> tables = CheckTables(*pages, report, limit);
  // Continues in the report that CheckTables has begun, so its findings come after those of the
  // tables.
  mvr::TMVRIntegrityChecker(*pages, limit, &collation).Check(report);
  if (parser.Has("--json")) {
    PrintVerifyJson(tables, report, code_page, io.out);
  } else {
    PrintVerifyText(tables, report, code_page, io.out);
  }
  // Reached with warnings only as well, which still gives status 0.
  if (!report.Damaged()) return kExitOk;
  for (const auto& f : report.findings) {
    // Warnings are passed over until the first damage is found; the break below then ends the
    // search.
    if (f.severity != mvr::TMVRIntegrityFinding::Severity::kDamage) continue;
    io.err << "mvrdb verify: " << report.damage_count
           << " findings of damage; the first: " << NameForDisplay(f.structure, code_page) << ": "
           << NameForDisplay(f.text, code_page) << "\n";
    break;
  }
  return kExitFailure;
}

}  // namespace

// The command joins its name, summary, full usage text and run function. The runner prints that
// usage for --help and after a usage error. The first piece is made a std::string because two
// plain character arrays cannot be added.
Command MakeTablesCommand() {
  return {"tables", "list the tables of a database file",
          std::string(kTablesUsage) + kPasswordHelp + kEncodingHelp, RunTables};
}
Command MakeSchemaCommand() {
  return {"schema", "show the definitions of a table",
          std::string(kSchemaUsage) + kPasswordHelp + kEncodingHelp, RunSchema};
}
Command MakeDumpCommand() {
  return {"dump", "print the records of a table as JSON lines",
          std::string(kDumpUsage) + kPasswordHelp + kEncodingHelp, RunDump};
}
Command MakeVerifyCommand() {
  return {"verify", "check every page, table, record, BLOB and record index of a database file",
          std::string(kVerifyUsage) + kPasswordHelp + kEncodingHelp, RunVerify};
}

}  // namespace mvrdb
