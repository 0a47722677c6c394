// mvrdb tables / schema / dump / verify: a database's tables read on the read
// road (the file is opened read-only and not changed).
#include <cryptopp/sha.h>
#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <functional>
#include <iomanip>
#include <memory>
#include <ostream>
#include <sstream>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/compression/compression.h"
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
#include "engine/types/data_types.h"
#include "engine/types/date_time.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/catalog_open.h"
#include "tools/mvrdb/engine_session.h"
#include "tools/mvrdb/json_text.h"
#include "tools/mvrdb/names.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/text_encoder.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kSession = 0;

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string JsonDouble(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Stored text to UTF-8 through iconv. Text fields end at a zero byte and
// names are length-prefixed byte strings, so only an encoding in which every
// ASCII byte stands for itself can read them: single-byte code pages and the
// double-byte ANSI code pages (GBK, Big5) qualify; UTF-16, UTF-32 and other
// encodings with wider units are a usage error.
class TextDecoder {
 public:
  explicit TextDecoder(const std::string& encoding) : cd_(iconv_open("UTF-8", encoding.c_str())) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw UsageError("unknown encoding: " + encoding);
    if (!IsAsciiCompatible()) {
      iconv_close(cd_);
      throw UsageError("not a byte-oriented encoding: " + encoding);
    }
  }
  ~TextDecoder() { iconv_close(cd_); }
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  std::string Decode(std::string_view text) {
    std::string out(text.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
      if (iconv(cd_, &in, &in_left, &to, &to_left) == static_cast<std::size_t>(-1)) {
        // A byte the encoding does not map: U+FFFD and go on.
        if (to_left < 3) break;
        std::memcpy(to, "\xEF\xBF\xBD", 3);
        to += 3;
        to_left -= 3;
        ++in;
        --in_left;
      }
    }
    out.resize(out.size() - to_left);
    return out;
  }

 private:
  // Whether every byte below 0x80 converts alone to itself: the zero byte
  // that ends a text and the ASCII letters of names keep their meaning.
  bool IsAsciiCompatible() {
    for (int value = 0; value < 0x80; ++value) {
      char byte = static_cast<char>(value);
      char out[16];
      char* in = &byte;
      std::size_t in_left = 1;
      char* to = out;
      std::size_t to_left = sizeof out;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd_, &in, &in_left, &to, &to_left) == static_cast<std::size_t>(-1)) return false;
      if (to != out + 1 || out[0] != byte) return false;
    }
    return true;
  }

  iconv_t cd_;
};

std::string Utf16ToUtf8(const std::uint8_t* units, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t c = mvr::LoadLE<std::uint16_t>(units + 2 * i);
    if (c == 0) break;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count) {
      const std::uint32_t low = mvr::LoadLE<std::uint16_t>(units + 2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        c = 0xFFFD;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string DateText(std::int32_t day_number) {
  std::int32_t year = 0, month = 0, day = 0;
  mvr::CivilOfDayNumber(day_number, year, month, day);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  return buffer;
}

std::string TimeText(std::int32_t ms) {
  char buffer[32];
  if (ms < 0 || ms >= 86400000) {
    std::snprintf(buffer, sizeof buffer, "%d", ms);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
  }
  return buffer;
}

// ------------------------------------------------------------------- tables

const char kTablesUsage[] =
    "Usage: mvrdb tables FILE [--json] [password options]\n\n"
    "Prints the names of the tables of FILE, one per line, in UTF-8 (control\n"
    "bytes as \\xNN). A name printed without escapes can be given to dump,\n"
    "schema and extract as it is, in any letter case.\n\n"
    "  --json               one JSON object: {\"tables\": [{\"name\", \"table_id\"}]}\n";

int RunTables(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser(PasswordOptions(), {"--json"});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  auto catalog = OpenCatalogReadOnly(parser, parser.Positionals()[0], io);
  const auto& entries = catalog->Tables().Entries();
  if (!parser.Has("--json")) {
    for (const auto& entry : entries) io.out << NameForDisplay(entry.name) << "\n";
    return kExitOk;
  }
  io.out << "{\"tables\": [";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    io.out << (i ? ", " : "") << "{\"name\": " << JsonString(Latin1ToUtf8(entries[i].name))
           << ", \"table_id\": " << entries[i].table_id << "}";
  }
  io.out << "]}\n";
  return kExitOk;
}

// ------------------------------------------------------------------- schema

const char kSchemaUsage[] =
    "Usage: mvrdb schema FILE TABLE [--json] [password options]\n\n"
    "Prints the engine's own definitions of TABLE: fields (name, declared type,\n"
    "storage type, size, BLOB compression), indexes and constraints.\n\n"
    "  --json               one JSON object instead of text\n";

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
  const std::string& name;
  std::int32_t table_id;
  const mvr::TMVRFieldDefs& fields;
  const mvr::TMVRIndexDefs& indexes;
  const mvr::TMVRConstraintDefs& constraints;
  // Levels of each index's tree, in definition order; -1 when it cannot be read.
  std::vector<std::int32_t> index_depths;

  const std::string& Name() const { return name; }
  std::int32_t TableID() const { return table_id; }
  const mvr::TMVRFieldDefs& FieldDefs() const { return fields; }
  const mvr::TMVRIndexDefs& IndexDefs() const { return indexes; }
  const mvr::TMVRConstraintDefs& ConstraintDefs() const { return constraints; }
};

// Names are stored as single-byte text; JSON is UTF-8, so they are read as
// ISO-8859-1 (the default text encoding of dump) rather than copied as bytes.
std::string NameJson(std::string_view latin1) { return JsonString(Latin1ToUtf8(latin1)); }

std::string DepthJson(std::int32_t depth) { return depth < 0 ? "null" : std::to_string(depth); }

// Tree depths through the table's index manager: the index objects open as
// for an indexed read. An index that cannot be read shows no depth; schema
// still lists it.
std::vector<std::int32_t> IndexDepths(const mvr::TMVRLocalCursor& cursor) {
  std::vector<std::int32_t> depths;
  auto* disk = dynamic_cast<mvr::DiskTableData*>(cursor.TableData);
  std::lock_guard guard(cursor.DatabaseData->Lock());
  for (std::int32_t i = 0; i < cursor.IndexDefs.Count(); ++i) {
    std::int32_t depth = -1;
    try {
      if (disk != nullptr) {
        const std::int32_t id = cursor.IndexDefs.GetIndexDef(i).ObjectID();
        depth = disk->Table().IndexManager().GetIndex(id).Depth(kSession);
      }
    } catch (const mvr::EMVRException&) {
      depth = -1;
    }
    depths.push_back(depth);
  }
  return depths;
}

// An algorithm by its name; an id the engine does not know stays a number
// (JSON: a number instead of a name string).
std::string CompressionText(std::uint8_t algorithm) {
  const std::string_view name = mvr::CompressionAlgorithmName(algorithm);
  return name.empty() ? "unknown (" + std::to_string(algorithm) + ")" : std::string(name);
}

std::string CompressionJson(std::uint8_t algorithm) {
  const std::string_view name = mvr::CompressionAlgorithmName(algorithm);
  return name.empty() ? std::to_string(algorithm) : JsonString(std::string(name));
}

void PrintSchemaJson(const SchemaView& table, std::ostream& out) {
  const auto& fields = table.FieldDefs();
  out << "{\"table\": " << NameJson(table.Name()) << ", \"table_id\": " << table.TableID()
      << ", \"fields\": [";
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const auto& f = fields.Field(i);
    out << (i ? ", " : "") << "{\"name\": " << NameJson(f.Name()) << ", \"object_id\": " << f.ObjectID()
        << ", \"type\": " << JsonString(mvr::table_types::AdvancedDataTypeName(f.AdvancedFieldType))
        << ", \"base_type\": " << JsonString(mvr::table_types::BaseDataTypeName(f.BaseFieldType))
        << ", \"size\": " << f.Size;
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
  out << "]}\n";
}

void PrintSchemaText(const SchemaView& table, std::ostream& out) {
  const auto& fields = table.FieldDefs();
  out << "Table " << NameForDisplay(table.Name()) << " (id " << table.TableID() << ")\nFields:\n";
  for (std::int32_t i = 0; i < fields.Count(); ++i) {
    const auto& f = fields.Field(i);
    out << "  " << NameForDisplay(f.Name()) << "  "
        << mvr::table_types::AdvancedDataTypeName(f.AdvancedFieldType);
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

int RunSchema(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser(PasswordOptions(), {"--json"});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const std::string typed_table = StoredName(parser.Positionals()[1], "table");
  // The table is opened through the database components, as the player does.
  EngineForCommand engine(io);
  auto database = std::make_unique<mvr::TMVRDatabase>(nullptr);
  database->SetName("mvrdb");
  database->SetDatabaseName("mvrdb_schema");
  database->SetDatabaseFileName(parser.Positionals()[0]);
  database->SetReadOnly(true);
  ApplyPasswordOptions(*database, parser, io);
  database->Open();
  const std::string table_name = MatchTableName(*database, typed_table);
  auto table = std::make_unique<mvr::TMVRTable>(nullptr);
  table->SetName(table_name);
  table->SetDatabaseName("mvrdb_schema");
  table->SetTableName(table_name);
  table->SetReadOnly(true);
  table->Open();
  const mvr::TMVRLocalCursor& cursor = *table->Cursor();
  const SchemaView view{cursor.TableData->TableName(), cursor.TableData->TableID(),
                        cursor.TableFieldDefs,         cursor.IndexDefs,
                        cursor.ConstraintDefs,         IndexDepths(cursor)};
  if (parser.Has("--json")) {
    PrintSchemaJson(view, io.out);
  } else {
    PrintSchemaText(view, io.out);
  }
  table->Close();
  database->Close();
  return kExitOk;
}

// --------------------------------------------------------------------- dump

const char kDumpUsage[] =
    "Usage: mvrdb dump FILE TABLE [--index NAME] [--reverse] [--rowid]\n"
    "                  [--offset N] [--limit N] [--recno N] [--encoding NAME]\n"
    "                  [--collation LOCALE] [--threads N] [--where EXPR]\n"
    "                  [--range LOW..HIGH] [password options]\n\n"
    "Prints the records of TABLE in natural order (or that of --index), one\n"
    "JSON object per line,\n"
    "keys = field names in field order. BLOB fields print the size and SHA-256\n"
    "of the whole uncompressed value.\n\n"
    "  --index NAME         the order of index NAME (see schema)\n"
    "  --reverse            from the last record to the first\n"
    "  --rowid              add \"_rid\": [page, slot] as the first key\n"
    "  --encoding NAME      iconv name of stored text (default ISO-8859-1); UTF-16,\n"
    "                       UTF-32 and other encodings wider than a byte are refused\n"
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

struct BlobDigest {
  std::int64_t size = 0;
  std::string sha256;
};

BlobDigest DigestBlob(mvr::TMVRDiskTable& table, std::span<std::uint8_t> record, std::int32_t field_no) {
  auto holder = table.OpenBlobStream(kSession, record, field_no, false);
  CryptoPP::SHA256 hash;
  std::vector<std::uint8_t> chunk(1 << 16);
  BlobDigest digest;
  holder.Blob->SetPosition(0);
  for (;;) {
    const std::int32_t got = holder.Blob->Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    if (got <= 0) break;
    hash.Update(chunk.data(), static_cast<std::size_t>(got));
    digest.size += got;
  }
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
    const std::int32_t got = stream.Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    if (got <= 0) break;
    hash.Update(chunk.data(), static_cast<std::size_t>(got));
    digest.size += got;
  }
  if (digest.size != stream.Size()) throw mvr::EMVRException(20162, "Cannot read BLOB field value");
  std::uint8_t out[CryptoPP::SHA256::DIGESTSIZE];
  hash.Final(out);
  digest.sha256 = Hex(out, sizeof out);
  return digest;
}

// One field of `record` (laid out by `defs`) as JSON; `blob` digests a BLOB field.
std::string FieldJson(const mvr::TMVRFieldDefs& defs, std::span<std::uint8_t> record, std::int32_t field_no,
                      TextDecoder& decoder, const std::function<BlobDigest()>& blob) {
  const auto& field = defs.Field(field_no);
  if (!mvr::TMVRBaseFieldManager::ReadRecordField(field_no, defs, nullptr, record)) return "null";
  const std::uint8_t* slot = record.data() + field.MemoryOffset;
  const auto size = static_cast<std::size_t>(field.MemoryDataSize);
  if (mvr::table_types::IsBlobBaseType(field.BaseFieldType)) {
    const BlobDigest digest = blob();
    return "{\"size\": " + std::to_string(digest.size) + ", \"sha256\": \"" + digest.sha256 + "\"}";
  }
  using mvr::LoadLE;
  switch (field.BaseFieldType) {
    case 1:
    case 3: {
      const auto* text = reinterpret_cast<const char*>(slot);
      return JsonString(decoder.Decode(std::string_view(text, strnlen(text, size))));
    }
    case 2:
    case 4:
      return JsonString(Utf16ToUtf8(slot, size / 2));
    case 5:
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
      return JsonString(DateText(LoadLE<std::int32_t>(slot)) + " " +
                        TimeText(LoadLE<std::int32_t>(slot + 4)));
    case 21:
      return LoadLE<std::int16_t>(slot) != 0 ? "true" : "false";
    // BYTES: the declared length; VARBYTES: its whole slot (no stored length).
    case 23:
      return JsonString(Hex(slot, std::min<std::size_t>(size, static_cast<std::size_t>(field.Size))));
    case 24:
      return JsonString(Hex(slot, size));
    default:
      return JsonString(Hex(slot, size));
  }
}

// --range LOW..HIGH: the two ends as filter literals, an empty end open.
struct KeyRangeText {
  std::vector<mvr::TMVRFilterLiteral> low;
  std::vector<mvr::TMVRFilterLiteral> high;
};

KeyRangeText ParseRange(const std::string& text) {
  // The ".." that parts the ends lies outside quoted text.
  std::size_t split = std::string::npos;
  bool quoted = false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\'') quoted = !quoted;
    if (!quoted && text[i] == '.' && text[i + 1] == '.') {
      split = i;
      break;
    }
  }
  if (split == std::string::npos) throw UsageError("--range needs LOW..HIGH, not '" + text + "'");
  KeyRangeText range;
  auto end = [&](const std::string& part, std::vector<mvr::TMVRFilterLiteral>& into) {
    if (part.find_first_not_of(' ') == std::string::npos) return;
    try {
      into.push_back(mvr::ParseFilterLiteral(part));
    } catch (const mvr::EMVRFilterSyntaxError& error) {
      throw UsageError("--range " + text + ": " + error.what());
    }
  };
  end(text.substr(0, split), range.low);
  end(text.substr(split + 2), range.high);
  return range;
}

int RunDump(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--encoding", "--offset", "--limit", "--index", "--recno", "--collation", "--where",
                 "--range", kThreadsOption});
  ArgParser parser(values, {"--reverse", "--rowid"});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const long long offset = parser.IntValue("--offset", 0, 0, INT64_MAX);
  const long long limit = parser.IntValue("--limit", -1, 0, INT64_MAX);
  const long long recno = parser.IntValue("--recno", 0, 1, INT64_MAX);
  const bool reverse = parser.Has("--reverse");
  const bool rowid = parser.Has("--rowid");
  const std::string index_name = parser.Value("--index").value_or("");
  const std::string encoding = parser.Value("--encoding").value_or("ISO-8859-1");
  TextDecoder decoder(encoding);
  const mvr::TMVRNarrowTextEncoder encoder = MakeTextEncoder(encoding);
  if (parser.Has("--range") && index_name.empty()) throw UsageError("--range needs --index");
  const std::optional<KeyRangeText> range =
      parser.Has("--range") ? std::optional(ParseRange(*parser.Value("--range"))) : std::nullopt;
  const std::string typed_table = StoredName(parser.Positionals()[1], "table");
  // The records come through the database components, as the player reads
  // them: their errors are the components' (10026 for a failed fetch).
  EngineForCommand engine(io);
  DecoderThreadsForCommand threads(parser);
  auto database = std::make_unique<mvr::TMVRDatabase>(nullptr);
  database->SetName("mvrdb");
  database->SetDatabaseName("mvrdb_dump");
  database->SetDatabaseFileName(parser.Positionals()[0]);
  database->SetReadOnly(true);
  database->SetDisableTempFiles(true);
  database->SetCollation(parser.Value("--collation").value_or(mvr::TMVRLocaleCollation::kDefaultLocale));
  ApplyPasswordOptions(*database, parser, io);
  database->Open();
  const std::string table_name = MatchTableName(*database, typed_table);
  auto table = std::make_unique<mvr::TMVRTable>(nullptr);
  table->SetName(table_name);
  table->SetDatabaseName("mvrdb_dump");
  table->SetTableName(table_name);
  table->SetReadOnly(true);
  table->Open();
  if (!index_name.empty()) {
    const auto* index = table->Cursor()->IndexDefs.FindByName(index_name);
    if (index == nullptr) {
      throw mvr::EMVRException(mvr::project_errors::kIndexNameNotFound, "Index '%s' not found",
                               {NameForDisplay(index_name)});
    }
    table->SetIndexName(index->Name());
  }
  table->SetFilterTextEncoder(encoder);
  if (range) table->SetRange(range->low, range->high);
  if (parser.Has("--where")) {
    table->SetFilter(*parser.Value("--where"));
    table->SetFiltered(true);
  }
  const bool selecting = range || parser.Has("--where");
  const mvr::TMVRFieldDefs& defs = table->Cursor()->TableFieldDefs;
  const auto record_size = static_cast<std::size_t>(table->Cursor()->RecordDataSize);
  auto print_active = [&] {
    std::span<std::uint8_t> record(table->ActiveBuffer(), record_size);
    std::string line = "{";
    if (rowid) {
      const mvr::TMVRRecordID id = table->Cursor()->ReadRecordIDOf(table->ActiveBuffer());
      line += "\"_rid\": [" + std::to_string(id.PageNo) + ", " + std::to_string(id.Slot) + "]";
    }
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      auto blob = [&] {
        auto stream = table->CreateBlobStream(table->Fields().Items(i), platform::TBlobStreamMode::bmRead);
        return DigestStream(*stream);
      };
      line += (i || rowid ? ", " : "") + JsonString(decoder.Decode(defs.Field(i).Name())) + ": " +
              FieldJson(defs, record, i, decoder, blob);
    }
    io.out << line << "}\n";
  };
  if (parser.Has("--recno")) {
    table->SetRecNo(recno);
    if (!table->IsEmpty()) print_active();
    table->Close();
    database->Close();
    return kExitOk;
  }
  long long index = 0;
  long long printed = 0;
  auto at_end = [&] { return reverse ? table->Bof() : table->Eof(); };
  reverse ? table->Last() : table->First();
  for (; !at_end(); reverse ? table->Prior() : table->Next(), ++index) {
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
    "Usage: mvrdb verify FILE [--max-errors N] [--json] [password options]\n\n"
    "Checks the whole file. Per table: metadata, state, every record page of\n"
    "the record page index, every BLOB value (page checksums are checked on\n"
    "encrypted files), that the record count matches the page index and that\n"
    "its keys ascend. Then the page accounting: every structure of the file\n"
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
    "header), the table checks read each table's pages once more: a check of\n"
    "a 1 GB file is bounded by the disk's read speed.\n\n"
    "  --max-errors N       report at most N findings (default 100; all are counted)\n"
    "  --json               one JSON object instead of text\n";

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
  mvr::TMVRDiskTable table(pages, entry, kSession);
  auto& records = table.RecordManager();
  records.RecordPageIndex().VerifyRecordCount(kSession, records.RecordCount());
  summary.record_pages = records.VerifyRecordPages(kSession);
  summary.blob_pages = table.BlobManager() ? table.BlobManager()->VerifyBlobPages(kSession) : 0;
  auto record = table.NewRecordBuffer();
  mvr::TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  const auto& defs = table.FieldDefs();
  for (table.GetRecord(kSession, request); request.Result == mvr::TMVRGetResult::kDelivered;
       table.GetRecord(kSession, request)) {
    ++summary.records;
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      if (!mvr::table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
      if (!mvr::TMVRBaseFieldManager::ReadRecordField(i, defs, nullptr, record)) continue;
      DigestBlob(table, record, i);
      ++summary.blobs;
    }
    table.ReleaseRecordBuffer(record);
  }
  // Only the end of the table ends a sound walk, whatever the count says.
  if (request.Result != mvr::TMVRGetResult::kEof || summary.records != records.RecordCount()) {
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
  try {
    mvr::TMVRSystemDirectory directory(pages);
    directory.Load();
    mvr::TMVRTableListFile list(pages);
    list.Open(directory.FindEntry(mvr::kEntryKindTableList));
    list.Load();
    return list.Entries();
  } catch (const platform::Exception&) {
    return {};
  }
}

std::vector<TableSummary> CheckTables(mvr::TMVRDiskPageManager& pages, mvr::TMVRIntegrityReport& report,
                                      std::size_t limit) {
  std::vector<TableSummary> summaries;
  for (const mvr::TableListEntry& entry : LoadTableList(pages)) {
    TableSummary& summary = summaries.emplace_back();
    summary.name = entry.name;
    try {
      CheckTableContent(pages, entry, summary);
    } catch (const platform::Exception& error) {
      const auto* native = dynamic_cast<const mvr::EMVRException*>(&error);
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
                     std::ostream& out) {
  std::int64_t records = 0;
  std::int64_t blobs = 0;
  for (const TableSummary& t : tables) {
    records += t.records;
    blobs += t.blobs;
    if (!t.ok) continue;
    out << NameForDisplay(t.name) << ": " << t.records << " records on " << t.record_pages << " pages, "
        << t.blobs << " BLOB values, " << t.blob_pages << " shared BLOB pages: ok\n";
  }
  for (const auto& f : report.findings) {
    out << SeverityName(f.severity) << ": ";
    if (f.page_no >= 0) out << "page " << f.page_no << ": ";
    out << NameForDisplay(f.structure) << ": " << NameForDisplay(f.text) << "\n";
  }
  const std::int64_t shown = static_cast<std::int64_t>(report.findings.size());
  const std::int64_t all = report.damage_count + report.warning_count;
  if (all > shown) out << (all - shown) << " more findings not shown (--max-errors)\n";
  out << "pages: " << report.total_pages << " in the file, " << report.used_pages << " used, "
      << report.owned_pages << " owned, " << report.leaked_pages << " leaked\n";
  out << tables.size() << " tables, " << records << " records, " << blobs << " BLOB values: ";
  if (report.Damaged()) {
    out << "damaged (" << report.damage_count << " findings of damage, " << report.warning_count
        << " warnings)\n";
  } else {
    out << "sound\n";
  }
}

void PrintVerifyJson(const std::vector<TableSummary>& tables, const mvr::TMVRIntegrityReport& report,
                     std::ostream& out) {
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

int RunVerify(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert("--max-errors");
  ArgParser parser(values, {"--json"});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  const auto limit = static_cast<std::size_t>(parser.IntValue("--max-errors", 100, 1, INT32_MAX));
  auto pages = OpenPagesReadOnly(parser, parser.Positionals()[0], io);
  // The table checks come first: their errors are the ones the read road
  // would meet, and the first damage is what stderr shows.
  mvr::TMVRIntegrityReport report;
  const std::vector<TableSummary> tables = CheckTables(*pages, report, limit);
  mvr::TMVRIntegrityChecker(*pages, limit).Check(report);
  if (parser.Has("--json")) {
    PrintVerifyJson(tables, report, io.out);
  } else {
    PrintVerifyText(tables, report, io.out);
  }
  if (!report.Damaged()) return kExitOk;
  for (const auto& f : report.findings) {
    if (f.severity != mvr::TMVRIntegrityFinding::Severity::kDamage) continue;
    io.err << "mvrdb verify: " << report.damage_count
           << " findings of damage; the first: " << NameForDisplay(f.structure) << ": "
           << NameForDisplay(f.text) << "\n";
    break;
  }
  return kExitFailure;
}

}  // namespace

Command MakeTablesCommand() {
  return {"tables", "list the tables of a database file", std::string(kTablesUsage) + kPasswordHelp,
          RunTables};
}
Command MakeSchemaCommand() {
  return {"schema", "show the definitions of a table", std::string(kSchemaUsage) + kPasswordHelp, RunSchema};
}
Command MakeDumpCommand() {
  return {"dump", "print the records of a table as JSON lines", std::string(kDumpUsage) + kPasswordHelp,
          RunDump};
}
Command MakeVerifyCommand() {
  return {"verify", "check every page, table, record and BLOB of a database file",
          std::string(kVerifyUsage) + kPasswordHelp, RunVerify};
}

}  // namespace mvrdb
