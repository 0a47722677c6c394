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
#include "engine/core/index/locale_collation.h"
#include "engine/core/metadata/type_support.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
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
    "Usage: mvrdb tables FILE [password options]\n\n"
    "Prints the names of the tables of FILE, one per line, in UTF-8 (control\n"
    "bytes as \\xNN). A name printed without escapes can be given to dump,\n"
    "schema and extract as it is, in any letter case.\n";

int RunTables(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser(PasswordOptions(), {});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  auto catalog = OpenCatalogReadOnly(parser, parser.Positionals()[0], io);
  for (const auto& entry : catalog->Tables().Entries()) io.out << NameForDisplay(entry.name) << "\n";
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
      out << ", \"blob_compression\": " << int(f.BlobCompressionAlgorithm)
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
      out << "  compression " << int(f.BlobCompressionAlgorithm) << " mode " << int(f.BlobCompressionMode)
          << " block " << f.BlobBlockSize;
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
    "                  [password options]\n\n"
    "Prints the records of TABLE in natural order, one JSON object per line,\n"
    "keys = field names in field order. BLOB fields print the size and SHA-256\n"
    "of the whole uncompressed value.\n\n"
    "  --index NAME         the order of index NAME (see schema)\n"
    "  --reverse            from the last record to the first\n"
    "  --rowid              add \"_rid\": [page, slot] as the first key\n"
    "  --encoding NAME      iconv name of single-byte text (default ISO-8859-1);\n"
    "                       UTF-8, UTF-16 and other multi-byte encodings are refused\n"
    "  --offset N           skip the first N records (of the chosen order)\n"
    "  --limit N            print at most N records\n"
    "  --recno N            print only record number N (from 1) of the chosen\n"
    "                       order, clamped to the record count\n"
    "  --collation LOCALE   text order of index keys (ICU locale, default en-US)\n";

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
  std::vector<std::uint8_t> chunk(1 << 16);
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

int RunDump(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--encoding", "--offset", "--limit", "--index", "--recno", "--collation"});
  ArgParser parser(values, {"--reverse", "--rowid"});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const long long offset = parser.IntValue("--offset", 0, 0, INT64_MAX);
  const long long limit = parser.IntValue("--limit", -1, 0, INT64_MAX);
  const long long recno = parser.IntValue("--recno", 0, 1, INT64_MAX);
  const bool reverse = parser.Has("--reverse");
  const bool rowid = parser.Has("--rowid");
  const std::string index_name = parser.Value("--index").value_or("");
  TextDecoder decoder(parser.Value("--encoding").value_or("ISO-8859-1"));
  const std::string typed_table = StoredName(parser.Positionals()[1], "table");
  // The records come through the database components, as the player reads
  // them: their errors are the components' (10026 for a failed fetch).
  EngineForCommand engine(io);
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
  const std::int32_t expected = table->RecordCount();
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
    "Usage: mvrdb verify FILE [password options]\n\n"
    "Walks every table: metadata, state, every record page of the record page\n"
    "index, every BLOB value (page checksums are checked on encrypted files),\n"
    "that the record count matches the page index and that its keys ascend.\n"
    "Prints a summary; exits 0 when sound, 1 on the first damage.\n";

int RunVerify(const std::vector<std::string>& args, CommandIo& io) {
  ArgParser parser(PasswordOptions(), {});
  parser.Parse(args);
  parser.RequirePositionals(1, 1);
  auto catalog = OpenCatalogReadOnly(parser, parser.Positionals()[0], io);
  std::vector<std::string> names;
  for (const auto& entry : catalog->Tables().Entries()) names.push_back(entry.name);
  std::int64_t total_records = 0;
  std::int64_t total_blobs = 0;
  for (const std::string& name : names) {
    auto table = mvr::TMVRDiskTable::Open(*catalog, name, kSession);
    auto& records = table->RecordManager();
    records.RecordPageIndex().VerifyRecordCount(kSession, records.RecordCount());
    const std::int64_t record_pages = records.VerifyRecordPages(kSession);
    const std::int64_t blob_pages =
        table->BlobManager() ? table->BlobManager()->VerifyBlobPages(kSession) : 0;
    auto record = table->NewRecordBuffer();
    mvr::TMVRGetRecordRequest request;
    request.RecordBuffer = record;
    std::int64_t count = 0;
    std::int64_t blobs = 0;
    const auto& defs = table->FieldDefs();
    for (table->GetRecord(kSession, request); request.Result == mvr::TMVRGetResult::kDelivered;
         table->GetRecord(kSession, request)) {
      ++count;
      for (std::int32_t i = 0; i < defs.Count(); ++i) {
        if (!mvr::table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
        if (!mvr::TMVRBaseFieldManager::ReadRecordField(i, defs, nullptr, record)) continue;
        DigestBlob(*table, record, i);
        ++blobs;
      }
      table->ReleaseRecordBuffer(record);
    }
    if (count != records.RecordCount()) {
      throw mvr::EMVRException(
          20292,
          "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
          "MostUpdated.RecordCount=%d",
          {count, records.RecordCount()});
    }
    io.out << NameForDisplay(name) << ": " << count << " records on " << record_pages << " pages, " << blobs
           << " BLOB values, " << blob_pages << " shared BLOB pages: ok\n";
    total_records += count;
    total_blobs += blobs;
  }
  io.out << names.size() << " tables, " << total_records << " records, " << total_blobs
         << " BLOB values: sound\n";
  return kExitOk;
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
  return {"verify", "check every table, record and BLOB of a database file",
          std::string(kVerifyUsage) + kPasswordHelp, RunVerify};
}

}  // namespace mvrdb
