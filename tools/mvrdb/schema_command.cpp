// mvrdb schema FILE TABLE [--json]: a table's definitions as the engine holds
// them (advanced and base types, sizes, layout, BLOB compression, autoincrement
// settings, defaults), its indexes and constraints, and its state.
#include <ostream>

#include "engine/compression/compression.h"
#include "engine/core/metadata/type_support.h"
#include "tools/mvrdb/json_value.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"
#include "tools/mvrdb/table_source.h"

namespace mvrdb {
namespace {

namespace types = mvr::table_types;

// Opens one table through a DatabaseSource and writes its definitions either as aligned text or as
// a single JSON object. RunSchema drives it: it parses the arguments, builds the decoder, opens
// the database and then the table, and passes table and decoder to PrintText or PrintJson. Both
// printers read the table's counts first, then walk fields, indexes and constraints in definition
// order, writing straight to the stream. They share VariantJson, ConstraintKind and OnIndex, so
// both forms agree on values, kinds and labels. JSON names go through the decoder to UTF-8, while
// the text form prints names as the engine holds them.
const char kUsage[] =
    "Usage: mvrdb schema FILE TABLE [--json] [--encoding NAME] [password options]\n\n"
    "Shows the engine's definitions of TABLE: every field with its declared\n"
    "(advanced) and storage (base) type, size, place in the record, default,\n"
    "BLOB compression and autoincrement settings; the indexes with their\n"
    "columns and roots; the constraints; and the table state.\n\n"
    "  --json               one JSON object instead of text\n"
    "  --encoding NAME      iconv name of the single-byte text in the file, used\n"
    "                       for the JSON output (default ISO-8859-1)\n";

// Decoding comes before quoting, so JsonString gets UTF-8. The result already carries its quotes,
// and callers add none.
std::string Name(const std::string& raw, const SingleByteDecoder& decoder) {
  return JsonString(decoder.ToUtf8(raw));
}

// A default value or a CHECK bound: null, or the value in the JSON form of
// its type (BLOB and MEMO bytes as text, without their closing byte).
std::string VariantJson(const mvr::TMVRVariant& value, const SingleByteDecoder& decoder) {
  // Tested before the type and data are looked at, so a null value never reaches JsonValue. The
  // unquoted word is the JSON literal.
  if (value.IsNull()) return "null";
  const auto base = static_cast<std::uint8_t>(value.DataType());
  // A view of the value's own bytes, not a copy; it is used only within this call, while the value
  // is alive.
  std::span<const std::uint8_t> bytes(value.Data(), static_cast<std::size_t>(value.DataSize()));
  // JsonValue chooses its form by a base type code, so the BLOB types borrow the code of an inline
  // type. FieldJson in table_commands.cpp treats the same code 23 as BYTES.
  if (base == types::kBaseBlob) return JsonValue(23, bytes, decoder);
  // Code 3 stands for single-byte text and, on the next line, 4 for text in 16-bit units, matching
  // the cases of FieldJson in table_commands.cpp.
  if (base == types::kBaseMemo) return JsonValue(3, bytes, decoder);
  if (base == types::kBaseWideMemo) return JsonValue(4, bytes, decoder);
  return JsonValue(base, bytes, decoder);
}

// Values outside the four named kinds give UNKNOWN instead of failing, so the listing goes on; the
// JSON form also writes the number, which keeps such a kind identifiable.
std::string ConstraintKind(mvr::TMVRConstraintType type) {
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

// Decides how a constraint's Object reference is labelled: an index for PRIMARY KEY and UNIQUE, a
// field for the other kinds, an unknown kind included.
bool OnIndex(mvr::TMVRConstraintType type) {
  return type == mvr::TMVRConstraintType::kPrimary || type == mvr::TMVRConstraintType::kUnique;
}

// A stream prints a bool as 1 or 0 by default, while JSON needs the words.
std::string Bool(bool value) { return value ? "true" : "false"; }

// --- text ---

void PrintFieldText(const mvr::TMVRFieldDef& f, std::int32_t no, const SingleByteDecoder& decoder,
                    std::ostream& out) {
  // The leading number is the position in the definitions, counted from 0. It is separate from the
  // object id printed further on.
  out << "  " << no << "  " << f.Name() << ": " << types::AdvancedDataTypeName(f.AdvancedFieldType);
  // A size of 0 prints nothing, so such a field shows only its type name; a size of 20 adds
  // "(20)".
  if (f.Size != 0) out << "(" << f.Size << ")";
  // Both places read as offset+length: "buffer 5+4" means four bytes at offsets 5 to 8 of the
  // record in memory, and "stored" gives the same for the record on disk.
  out << ", base " << types::BaseDataTypeName(f.BaseFieldType) << ", id " << f.ObjectID() << ", buffer "
      << f.MemoryOffset << "+" << f.MemoryDataSize << ", stored " << f.DiskOffset << "+" << f.DiskDataSize;
  // Defaults use the JSON form in text output too, so strings appear quoted, and the decoder
  // matters here even without --json.
  if (!f.DefaultValue.IsNull()) out << ", default " << VariantJson(f.DefaultValue, decoder);
  if (types::IsBlobBaseType(f.BaseFieldType)) {
    std::string_view algorithm = mvr::CompressionAlgorithmName(f.BlobCompressionAlgorithm);
    out << ", compression ";
    // An empty name means the id has no known name, so the number is printed instead. The int
    // casts make the stream write digits, where a byte-sized integer would come out as a
    // character.
    if (algorithm.empty()) {
      out << int(f.BlobCompressionAlgorithm);
    } else {
      out << algorithm;
    }
    out << " mode " << int(f.BlobCompressionMode) << " block " << f.BlobBlockSize;
  }
  // Text shows these settings for autoincrement types only; PrintFieldJson writes them for every
  // field.
  if (types::IsAutoIncAdvancedType(f.AdvancedFieldType)) {
    out << ", autoinc increment " << f.AutoincIncrement << " initial " << f.AutoincInitialValue << " min "
        << f.AutoincMinValue << " max " << f.AutoincMaxValue << (f.AutoincCycled ? " cycled" : " not cycled");
  }
  out << "\n";
}

void PrintText(TableSource& table, const SingleByteDecoder& decoder, std::ostream& out) {
  out << "Table:                   " << table.Name() << "\n"
      << "Table ID:                " << table.TableID() << "\n"
      << "Records:                 " << table.RecordCount() << "\n"
      << "Change count:            " << table.ChangeCount() << "\n"
      << "Record page index root:  " << table.RecordPageIndexRoot() << "\n"
      << "BLOB page index root:    " << table.BlobPageIndexRoot() << "\n"
      << "Record buffer size:      " << table.Fields().RecordBufferSize() << "\n"
      << "Stored record size:      " << table.Fields().StoredRecordSize() << "\n"
      << "Fields (" << table.Fields().Count() << "):\n";
  for (std::int32_t i = 0; i < table.Fields().Count(); ++i)
    PrintFieldText(table.Fields().Field(i), i, decoder, out);
  out << "Indexes (" << table.Indexes().Count() << "):\n";
  for (std::int32_t i = 0; i < table.Indexes().Count(); ++i) {
    const mvr::TMVRIndexDef& index = table.Indexes().GetIndexDef(i);
    out << "  " << index.Name() << ": id " << index.ObjectID() << (index.Unique ? ", unique" : "")
        << (index.Primary ? ", primary" : "") << ", root " << index.RootPageNo << ", columns";
    // The heading ends in "columns" with no space, so the first separator is a space and later
    // ones are commas: "columns Name ASC (max 20), Id DESC (max 4)".
    for (std::int32_t c = 0; c < index.ColumnCount(); ++c) {
      const mvr::TMVRIndexColumn& column = index.Columns(c);
      out << (c == 0 ? " " : ", ") << column.FieldName << (column.Descending ? " DESC" : " ASC")
          << (column.CaseInsensitive ? " NO_CASE" : "") << " (max " << column.MaxIndexedSize << ")";
    }
    out << "\n";
  }
  out << "Constraints (" << table.Constraints().Count() << "):\n";
  for (std::int32_t i = 0; i < table.Constraints().Count(); ++i) {
    const mvr::TMVRConstraintDef& c = table.Constraints().Constraint(i);
    out << "  " << c.Name() << ": " << ConstraintKind(c.ConstraintType()) << ", id " << c.ObjectID()
        << ", table " << c.Table.Name << " (" << c.Table.ObjectID << "), "
        << (OnIndex(c.ConstraintType()) ? "index " : "field ") << c.Object.Name << " (" << c.Object.ObjectID
        << ")";
    // The cast gives null for a constraint of another class, so the extra part follows the
    // object's class and not its ConstraintType. Either bound may be null and then prints as null.
    if (const auto* check = dynamic_cast<const mvr::TMVRConstraintDefCheck*>(&c)) {
      out << ", min " << VariantJson(check->MinValue, decoder) << ", max "
          << VariantJson(check->MaxValue, decoder);
    }
    if (const auto* unique = dynamic_cast<const mvr::TMVRConstraintDefUnique*>(&c)) {
      out << ", key fields";
      for (std::size_t k = 0; k < unique->KeyFields.size(); ++k) {
        out << (k == 0 ? " " : ", ") << unique->KeyFields[k].Name << " (" << unique->KeyFields[k].ObjectID
            << ")";
      }
    }
    out << "\n";
  }
}

// --- JSON ---

std::string ObjectRefJson(const mvr::TMVRObjectRef& ref, const SingleByteDecoder& decoder) {
  return "{\"name\": " + Name(ref.Name, decoder) + ", \"object_id\": " + std::to_string(ref.ObjectID) + "}";
}

// Writes one complete object without a separator; PrintJson puts the commas between fields. The
// "default" and "autoinc" keys are present for every field, "blob_compression" only for BLOB base
// types.
void PrintFieldJson(const mvr::TMVRFieldDef& f, const SingleByteDecoder& decoder, std::ostream& out) {
  out << "{\"name\": " << Name(f.Name(), decoder) << ", \"object_id\": " << f.ObjectID()
      << ", \"advanced_type\": " << int(f.AdvancedFieldType)
      << ", \"advanced_type_name\": " << JsonString(types::AdvancedDataTypeName(f.AdvancedFieldType))
      << ", \"base_type\": " << int(f.BaseFieldType)
      << ", \"base_type_name\": " << JsonString(types::BaseDataTypeName(f.BaseFieldType))
      << ", \"size\": " << f.Size << ", \"memory_offset\": " << f.MemoryOffset
      << ", \"memory_size\": " << f.MemoryDataSize << ", \"disk_offset\": " << f.DiskOffset
      << ", \"disk_size\": " << f.DiskDataSize << ", \"default\": " << VariantJson(f.DefaultValue, decoder);
  if (types::IsBlobBaseType(f.BaseFieldType)) {
    std::string_view algorithm = mvr::CompressionAlgorithmName(f.BlobCompressionAlgorithm);
    // The number is written in every case and the name becomes null when the id has none, so a
    // reader can rely on "algorithm" alone.
    out << ", \"blob_compression\": {\"algorithm\": " << int(f.BlobCompressionAlgorithm)
        << ", \"algorithm_name\": " << (algorithm.empty() ? std::string("null") : JsonString(algorithm))
        << ", \"mode\": " << int(f.BlobCompressionMode) << ", \"block_size\": " << f.BlobBlockSize << "}";
  }
  // The two closing braces end the autoinc object and then the field object opened at the top.
  out << ", \"autoinc\": {\"increment\": " << f.AutoincIncrement
      << ", \"initial_value\": " << f.AutoincInitialValue << ", \"min_value\": " << f.AutoincMinValue
      << ", \"max_value\": " << f.AutoincMaxValue << ", \"cycled\": " << Bool(f.AutoincCycled) << "}}";
}

void PrintIndexJson(const mvr::TMVRIndexDef& index, const SingleByteDecoder& decoder, std::ostream& out) {
  out << "{\"name\": " << Name(index.Name(), decoder) << ", \"object_id\": " << index.ObjectID()
      << ", \"kind\": " << int(index.IndexKind) << ", \"unique\": " << Bool(index.Unique)
      << ", \"primary\": " << Bool(index.Primary) << ", \"root_page\": " << index.RootPageNo
      << ", \"columns\": [";
  for (std::int32_t c = 0; c < index.ColumnCount(); ++c) {
    const mvr::TMVRIndexColumn& column = index.Columns(c);
    out << (c == 0 ? "" : ", ") << "{\"field\": " << Name(column.FieldName, decoder)
        << ", \"descending\": " << Bool(column.Descending)
        << ", \"case_insensitive\": " << Bool(column.CaseInsensitive)
        << ", \"max_indexed_size\": " << column.MaxIndexedSize << "}";
  }
  out << "]}";
}

// The key for the referenced object changes with the kind, "index" or "field", so a reader of the
// JSON must look for either one. "min" and "max", or "key_fields", appear only for the matching
// constraint class.
void PrintConstraintJson(const mvr::TMVRConstraintDef& c, const SingleByteDecoder& decoder,
                         std::ostream& out) {
  out << "{\"name\": " << Name(c.Name(), decoder) << ", \"object_id\": " << c.ObjectID()
      << ", \"type\": " << int(c.ConstraintType())
      << ", \"type_name\": " << JsonString(ConstraintKind(c.ConstraintType()))
      << ", \"reserved\": " << ObjectRefJson(c.Reserved, decoder)
      << ", \"table\": " << ObjectRefJson(c.Table, decoder) << ", "
      << (OnIndex(c.ConstraintType()) ? "\"index\": " : "\"field\": ") << ObjectRefJson(c.Object, decoder);
  if (const auto* check = dynamic_cast<const mvr::TMVRConstraintDefCheck*>(&c)) {
    out << ", \"min\": " << VariantJson(check->MinValue, decoder)
        << ", \"max\": " << VariantJson(check->MaxValue, decoder);
  }
  if (const auto* unique = dynamic_cast<const mvr::TMVRConstraintDefUnique*>(&c)) {
    out << ", \"key_fields\": [";
    for (std::size_t k = 0; k < unique->KeyFields.size(); ++k) {
      out << (k == 0 ? "" : ", ") << ObjectRefJson(unique->KeyFields[k], decoder);
    }
    out << "]";
  }
  out << "}";
}

// Commas are written before each element except the first, so an empty list comes out as "[]" and
// no list ends in a comma.
void PrintJson(TableSource& table, const SingleByteDecoder& decoder, std::ostream& out) {
  out << "{\"name\": " << Name(table.Name(), decoder) << ", \"table_id\": " << table.TableID()
      << ", \"record_count\": " << table.RecordCount() << ", \"change_count\": " << table.ChangeCount()
      << ", \"record_page_index_root\": " << table.RecordPageIndexRoot()
      << ", \"blob_page_index_root\": " << table.BlobPageIndexRoot()
      << ", \"record_buffer_size\": " << table.Fields().RecordBufferSize()
      << ", \"stored_record_size\": " << table.Fields().StoredRecordSize() << ", \"fields\": [";
  for (std::int32_t i = 0; i < table.Fields().Count(); ++i) {
    if (i > 0) out << ", ";
    PrintFieldJson(table.Fields().Field(i), decoder, out);
  }
  out << "], \"indexes\": [";
  for (std::int32_t i = 0; i < table.Indexes().Count(); ++i) {
    if (i > 0) out << ", ";
    PrintIndexJson(table.Indexes().GetIndexDef(i), decoder, out);
  }
  out << "], \"constraints\": [";
  for (std::int32_t i = 0; i < table.Constraints().Count(); ++i) {
    if (i > 0) out << ", ";
    PrintConstraintJson(table.Constraints().Constraint(i), decoder, out);
  }
  out << "]}\n";
}

int RunSchema(const std::vector<std::string>& args, CommandIo& io) {
  // A copy of the shared password options, extended with --encoding; the parser needs this set to
  // know which options take a value, while --json is a plain flag.
  std::set<std::string> values = PasswordOptions();
  values.insert("--encoding");
  ArgParser parser(values, {"--json"});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  // Built before the file is opened, so an encoding name that the decoder rejects ends the command
  // without touching the database.
  SingleByteDecoder decoder(parser.Value("--encoding").value_or("ISO-8859-1"));
  std::unique_ptr<DatabaseSource> database = OpenDatabaseSource(parser.Positionals()[0], parser, io);
  // Declared after the database, so it is destroyed before it, also when printing throws. Keep
  // this order, because the table comes from that database.
  std::unique_ptr<TableSource> table = database->OpenTable(parser.Positionals()[1]);
  if (parser.Has("--json")) {
    PrintJson(*table, decoder, io.out);
  } else {
    PrintText(*table, decoder, io.out);
  }
  return kExitOk;
}

}  // namespace

Command MakeSchemaCommand() {
  // The usage text is a char array, so it becomes a std::string first and + can then append the
  // password help.
  return {"schema", "show a table's field, index and constraint definitions",
          std::string(kUsage) + kPasswordHelp, RunSchema};
}

}  // namespace mvrdb
