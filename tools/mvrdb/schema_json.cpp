/*
 * Turns schema JSON text into engine table metadata. The text is parsed into a tree first; each
 * table object is then built in the order fields, indexes, constraints, because index columns are
 * looked up among the fields already added, and constraints among the fields and indexes. The
 * helpers take a `where` string that grows with the nesting, so that a refusal names its place,
 * such as "table 2 (Orders).fields[3]". Names are converted to the code page before they are
 * compared or stored. The first failure throws and discards all tables built so far.
 */
#include "tools/mvrdb/schema_json.h"

#include <charconv>
#include <initializer_list>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/compression/compression.h"
#include "engine/core/code_page.h"
#include "engine/types/data_types.h"
#include "platform/display_text.h"
#include "tools/mvrdb/json_reader.h"
#include "tools/mvrdb/names.h"

namespace mvrdb {
namespace {

using mvr::EMVRException;
using K = JsonValue::Kind;
constexpr std::int32_t kUnknownDataType = 30050;

// Being [[noreturn]], it lets callers use a pointer straight after its null check, and lets
// CompressionOf end without a return.
[[noreturn]] void Malformed(const std::string& where, const std::string& what) {
  throw EMVRException(mvr::project_errors::kMetadataMalformed, "Invalid table metadata: %s: %s",
                      {where, what});
}

// Refuses keys outside `known`: a misspelt key would otherwise be dropped.
void RequireKnownKeys(const JsonValue& object, std::initializer_list<std::string_view> known,
                      const std::string& where) {
  // The builders call this before any lookup, so a value that is not an object is refused before
  // Find or Member runs on it.
  if (object.kind != K::kObject) Malformed(where, "not an object");
  for (const auto& [key, value] : object.members) {
    bool found = false;
    for (std::string_view name : known) found = found || key == name;
    if (!found) Malformed(where, "unknown key \"" + key + "\"");
  }
}

// Returns a reference into the parsed tree, which must outlive its use. A missing key and a value
// of the wrong kind get different messages.
const JsonValue& Member(const JsonValue& object, std::string_view key, K kind, const std::string& where) {
  const JsonValue* value = object.Find(key);
  if (value == nullptr) Malformed(where, "\"" + std::string(key) + "\" missing");
  if (value->kind != kind) {
    Malformed(where, "\"" + std::string(key) + "\" is not a " + std::string(JsonKindName(kind)));
  }
  return *value;
}

// Takes whole decimal integers only: from_chars reports a value too large for 32 bits, and the
// comparison of `end` refuses leftovers. "12" gives 12, while "1.5" stops at the dot and "1e3" at
// the e, so both are refused. A string holding digits fails on its kind.
std::int32_t IntOf(const JsonValue& value, std::int32_t min, std::int32_t max, const std::string& where) {
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), number);
  if (value.kind != K::kNumber || error != std::errc() || end != value.text.data() + value.text.size() ||
      number < min || number > max) {
    Malformed(where, "'" + value.text + "' is not a number from " + std::to_string(min) + " to " +
                         std::to_string(max));
  }
  return number;
}

// The fallback stands for an absent key only; a value that is present but wrong is refused, not
// replaced.
std::int32_t OptionalInt(const JsonValue& object, std::string_view key, std::int32_t fallback,
                         std::int32_t min, std::int32_t max, const std::string& where) {
  const JsonValue* value = object.Find(key);
  return value == nullptr ? fallback : IntOf(*value, min, max, where + "." + std::string(key));
}

// An absent key means false; a number or a string is refused rather than converted.
bool OptionalBool(const JsonValue& object, std::string_view key, const std::string& where) {
  const JsonValue* value = object.Find(key);
  if (value == nullptr) return false;
  if (value->kind != K::kBool) Malformed(where, "\"" + std::string(key) + "\" is not a boolean");
  return value->boolean;
}

// Encodes the UTF-8 name into the file's code page. A character the page lacks is an error, so no
// name is stored with a substitute in it.
std::string StoredNameOf(const JsonValue& object, std::string_view key, const std::string& where,
                         const mvr::TMVRCodePage& code_page) {
  const std::string& utf8 = Member(object, key, K::kString, where).text;
  const std::optional<std::string> stored = code_page.Encode(utf8);
  if (!stored) {
    Malformed(where, "the name \"" + platform::EscapeForDisplay(utf8) + "\" has characters outside " +
                         code_page.Name());
  }
  return *stored;
}

// Reverses CompressionJson of the schema command: a number is the id itself, even one without a
// name, and a string is searched for among the names of all 256 ids.
std::uint8_t CompressionOf(const JsonValue& value, const std::string& where) {
  if (value.kind == K::kNumber) return static_cast<std::uint8_t>(IntOf(value, 0, 255, where));
  if (value.kind == K::kString) {
    // The counter is an int because a one-byte counter would wrap from 255 to 0 and the loop would
    // not end.
    for (int id = 0; id < 256; ++id) {
      if (mvr::CompressionAlgorithmName(static_cast<std::uint8_t>(id)) == value.text) {
        return static_cast<std::uint8_t>(id);
      }
    }
  }
  Malformed(where, "no compression algorithm of that name");
}

// "object_id" and "base_type" are accepted, since schema prints them, but not read: the storage
// type follows from "type".
void AddField(mvr::TMVRFieldDefs& fields, const JsonValue& json, const std::string& where,
              const mvr::TMVRCodePage& code_page) {
  RequireKnownKeys(json,
                   {"name", "object_id", "type", "base_type", "size", "blob_compression",
                    "blob_compression_mode", "blob_block_size"},
                   where);
  const std::string name = StoredNameOf(json, "name", where, code_page);
  const std::string& type_name = Member(json, "type", K::kString, where).text;
  const auto type = static_cast<std::uint8_t>(mvr::AdvancedTypeOfName(type_name));
  if (type == 0) throw EMVRException(kUnknownDataType, "Unknown DataType: '%s'", {type_name});
  // Checked on the encoded name, and before AddField, so that later lookups by name find one
  // field.
  if (fields.IndexOfName(name) >= 0) {
    Malformed(where, "field \"" + NameForDisplay(name, code_page) + "\" given twice");
  }
  mvr::TMVRFieldDef& field =
      fields.AddField(name, type, OptionalInt(json, "size", 0, 0, INT32_MAX - 1, where));
  // Without this key the algorithm keeps the value AddField gave it, whereas the mode and block
  // size below are written in either case.
  if (const JsonValue* algorithm = json.Find("blob_compression")) {
    field.BlobCompressionAlgorithm = CompressionOf(*algorithm, where + ".blob_compression");
  }
  field.BlobCompressionMode =
      static_cast<std::uint8_t>(OptionalInt(json, "blob_compression_mode", 0, 0, 255, where));
  field.BlobBlockSize =
      OptionalInt(json, "blob_block_size", mvr::TMVRFieldDef::kDefaultBlobBlockSize, 1, INT32_MAX, where);
}

// The table's fields must be complete by now, since every column is looked up in them. "root_page"
// and "depth" are accepted but not read.
void AddIndex(mvr::TMVRIndexDefs& indexes, const mvr::TMVRFieldDefs& fields, const JsonValue& json,
              const std::string& where, const mvr::TMVRCodePage& code_page) {
  RequireKnownKeys(json, {"name", "unique", "primary", "root_page", "depth", "columns"}, where);
  const std::string name = StoredNameOf(json, "name", where, code_page);
  if (indexes.IndexOfName(name) >= 0) {
    Malformed(where, "index \"" + NameForDisplay(name, code_page) + "\" given twice");
  }
  const JsonValue& columns = Member(json, "columns", K::kArray, where);
  if (columns.items.empty()) Malformed(where, "an index needs columns");
  // The definition joins the list before its columns are checked. If a column is refused, the
  // exception discards the whole table, so the half-filled index is not seen.
  mvr::TMVRIndexDef& index = indexes.InternalAddCreated();
  index.SetName(name);
  index.Unique = OptionalBool(json, "unique", where);
  index.Primary = OptionalBool(json, "primary", where);
  // The count comes first because the loop fills the column slots through Columns(c).
  index.SetColumnCount(static_cast<std::int32_t>(columns.items.size()));
  for (std::size_t c = 0; c < columns.items.size(); ++c) {
    const JsonValue& column = columns.items[c];
    const std::string at = where + ".columns[" + std::to_string(c) + "]";
    RequireKnownKeys(column, {"field", "descending", "case_insensitive", "max_indexed_size"}, at);
    mvr::TMVRIndexColumn& target = index.Columns(static_cast<std::int32_t>(c));
    target.FieldName = StoredNameOf(column, "field", at, code_page);
    const mvr::TMVRFieldDef* field = fields.FindField(target.FieldName);
    if (field == nullptr) Malformed(at, "no field \"" + NameForDisplay(target.FieldName, code_page) + "\"");
    // Replaces the spelling in the text with the field's own, so index and field carry the same
    // name.
    target.FieldName = field->Name();
    target.Descending = OptionalBool(column, "descending", at);
    target.CaseInsensitive = OptionalBool(column, "case_insensitive", at);
    target.MaxIndexedSize = OptionalInt(column, "max_indexed_size",
                                        mvr::TMVRIndexColumn::kDefaultMaxIndexedSize, 0, INT32_MAX, at);
  }
}

// "object" names a field for NOT NULL and an index for PRIMARY KEY and UNIQUE.
void AddConstraint(mvr::TMVRTableMetadata& table, const JsonValue& json, const std::string& where,
                   const mvr::TMVRCodePage& code_page) {
  RequireKnownKeys(json, {"name", "type", "object"}, where);
  const std::string name = StoredNameOf(json, "name", where, code_page);
  const std::string& type = Member(json, "type", K::kString, where).text;
  const std::string object = StoredNameOf(json, "object", where, code_page);
  if (type == "NOT NULL") {
    const mvr::TMVRFieldDef* field = table.Fields.FindField(object);
    if (field == nullptr) Malformed(where, "no field \"" + NameForDisplay(object, code_page) + "\"");
    mvr::TMVRConstraintDefNotNull& constraint = table.Constraints.AddNotNull();
    constraint.SetName(name);
    constraint.Object.Name = field->Name();
    return;
  }
  // The other types that schema prints, CHECK and UNKNOWN, end here.
  if (type != "PRIMARY KEY" && type != "UNIQUE")
    Malformed(where, "constraint type \"" + type + "\" cannot be made");
  // The cast gives null both when nothing has that name and when the definition found is of
  // another class.
  const auto* index = dynamic_cast<const mvr::TMVRIndexDef*>(table.Indexes.FindByName(object));
  if (index == nullptr) Malformed(where, "no index \"" + NameForDisplay(object, code_page) + "\"");
  mvr::TMVRConstraintDefUnique& constraint =
      type == "UNIQUE" ? table.Constraints.AddUnique() : table.Constraints.AddPrimary();
  constraint.SetName(name);
  constraint.Object.Name = index->Name();
  // The key fields are copied from the index, so the constraint covers the same fields in the same
  // order.
  for (std::int32_t c = 0; c < index->ColumnCount(); ++c) {
    constraint.KeyFields.push_back({index->Columns(c).FieldName, 0});
  }
}

TableDefinition TableOf(const JsonValue& json, const std::string& where,
                        const mvr::TMVRCodePage& code_page) {
  RequireKnownKeys(json, {"table", "table_id", "fields", "indexes", "constraints"}, where);
  TableDefinition table{StoredNameOf(json, "table", where, code_page),
                        std::make_unique<mvr::TMVRTableMetadata>()};
  // From here on messages carry the table's name besides its position.
  const std::string at = where + " (" + NameForDisplay(table.name, code_page) + ")";
  const JsonValue& fields = Member(json, "fields", K::kArray, at);
  for (std::size_t i = 0; i < fields.items.size(); ++i) {
    AddField(table.metadata->Fields, fields.items[i], at + ".fields[" + std::to_string(i) + "]", code_page);
  }
  if (const JsonValue* indexes = json.Find("indexes")) {
    if (indexes->kind != K::kArray) Malformed(at, "\"indexes\" is not an array");
    for (std::size_t i = 0; i < indexes->items.size(); ++i) {
      AddIndex(table.metadata->Indexes, table.metadata->Fields, indexes->items[i],
               at + ".indexes[" + std::to_string(i) + "]", code_page);
    }
  }
  if (const JsonValue* constraints = json.Find("constraints")) {
    if (constraints->kind != K::kArray) Malformed(at, "\"constraints\" is not an array");
    for (std::size_t i = 0; i < constraints->items.size(); ++i) {
      AddConstraint(*table.metadata, constraints->items[i], at + ".constraints[" + std::to_string(i) + "]",
                    code_page);
    }
  }
  return table;
}

}  // namespace

// An empty array gives an empty result, not an error.
std::vector<TableDefinition> TablesFromSchemaJson(std::string_view text,
                                                  const mvr::TMVRCodePage& code_page) {
  JsonValue json;
  try {
    json = ParseJson(text);
  } catch (const JsonSyntaxError& error) {
    // Turns the parser's own exception into the metadata error that callers get for the other
    // shape faults.
    Malformed("schema", error.what());
  }
  std::vector<TableDefinition> tables;
  if (json.kind == K::kObject) {
    tables.push_back(TableOf(json, "table 1", code_page));
    return tables;
  }
  if (json.kind != K::kArray) Malformed("schema", "neither a table object nor an array of them");
  for (std::size_t i = 0; i < json.items.size(); ++i) {
    // Tables are numbered from 1 in messages, while fields, indexes, constraints and columns count
    // from 0.
    TableDefinition table = TableOf(json.items[i], "table " + std::to_string(i + 1), code_page);
    for (const TableDefinition& before : tables) {
      if (mvr::SameName(before.name, table.name))
        Malformed("schema", "table \"" + table.name + "\" given twice");
    }
    // Moved because the definition owns its metadata through a unique_ptr and cannot be copied.
    tables.push_back(std::move(table));
  }
  return tables;
}

}  // namespace mvrdb
