/*
 * Keeps a table's index definitions, moves them to and from a stream and picks an index for a
 * requested list of fields. A definition handles its head through the base class and then its own
 * fields; the collection inherits loading, which creates each definition with InternalAddCreated
 * and lets it read itself. Temporary indexes are left out when saving, and a search considers them
 * only for their own session. The record carries no field tags, so loading and saving must keep
 * the same order.
 */
#include "engine/core/metadata/index_def.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/field_def.h"
#include "engine/core/metadata/stream_io.h"
#include "engine/core/metadata/type_support.h"

namespace mvr {

using metadata_io::Read;
using metadata_io::ReadBool;
using metadata_io::Write;
using metadata_io::WriteBool;

TMVRIndexColumn& TMVRIndexDef::Columns(std::int32_t index) {
  if (index < 0 || index >= ColumnCount()) {
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"index column"});
  }
  return columns_[static_cast<std::size_t>(index)];
}

// The cast only lets both overloads share one range check; the called overload changes nothing.
const TMVRIndexColumn& TMVRIndexDef::Columns(std::int32_t index) const {
  return const_cast<TMVRIndexDef*>(this)->Columns(index);
}

void TMVRIndexDef::SetColumnCount(std::int32_t count) {
  if (count < 0)
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"column count"});
  // Growing appends columns with default values and an empty name; shrinking drops columns from
  // the end.
  columns_.resize(static_cast<std::size_t>(count));
}

void TMVRIndexDef::Assign(const TMVRMetaObjectDef& source) {
  // Raises when the source is of another class, so it has to come before the cast below.
  TMVRMetaObjectDef::Assign(source);
  const auto& from = static_cast<const TMVRIndexDef&>(source);
  IndexKind = from.IndexKind;
  columns_ = from.columns_;
  Unique = from.Unique;
  Primary = from.Primary;
  RootPageNo = from.RootPageNo;
  Temporary = from.Temporary;
  SessionID = from.SessionID;
  BuildChangeCount = from.BuildChangeCount;
}

void TMVRIndexDef::LoadFromStream(platform::TStream& stream) {
  TMVRMetaObjectDef::LoadFromStream(stream);
  // The flag is not in the record. SessionID and BuildChangeCount are not stored either and keep
  // the values they had.
  Temporary = false;
  IndexKind = Read<std::uint8_t>(stream, 10349);
  Unique = ReadBool(stream, 10350);
  Primary = ReadBool(stream, 10351);
  const std::int32_t count = metadata_io::ReadCount(stream, 10352, "negative index column count");
  RootPageNo = Read<std::int32_t>(stream, 10353);
  // Columns are appended as they are read, so a hostile count costs no more
  // memory than the stream holds; a short stream fails in the column items.
  columns_.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    TMVRIndexColumn column;
    column.FieldName = metadata_io::ReadShortString(stream, 10358, 10359);
    column.Descending = ReadBool(stream, 10360);
    column.CaseInsensitive = ReadBool(stream, 10361);
    column.MaxIndexedSize = Read<std::int32_t>(stream, 20168);
    columns_.push_back(std::move(column));
  }
}

void TMVRIndexDef::SaveToStream(platform::TStream& stream) const {
  TMVRMetaObjectDef::SaveToStream(stream);
  Write<std::uint8_t>(stream, IndexKind, 10344);
  WriteBool(stream, Unique, 10345);
  WriteBool(stream, Primary, 10346);
  Write<std::int32_t>(stream, ColumnCount(), 10347);
  Write<std::int32_t>(stream, RootPageNo, 10348);
  for (const TMVRIndexColumn& column : columns_) {
    metadata_io::WriteShortString(stream, column.FieldName, 10354, 10355);
    WriteBool(stream, column.Descending, 10356);
    WriteBool(stream, column.CaseInsensitive, 10357);
    Write<std::int32_t>(stream, column.MaxIndexedSize, 20169);
  }
}

// ----------------------------------------------------------------- collection

TMVRIndexDef& TMVRIndexDefs::InternalAddCreated() {
  auto index = std::make_unique<TMVRIndexDef>();
  TMVRIndexDef& created = *index;
  AddDef(std::move(index));
  return created;
}

// Replaces the definition at an existing position; the others keep their places. Delete checks the
// index, so a bad one raises before anything changes. After the last entry is removed, index
// equals Count(), which Insert still accepts.
void TMVRIndexDefs::SetIndexDef(std::int32_t index, std::unique_ptr<TMVRIndexDef> definition) {
  Delete(index);
  Insert(index, std::move(definition));
}

void TMVRIndexDefs::SaveToStream(platform::TStream& stream) const {
  std::int32_t stored = 0;
  // Counted ahead because the number precedes the records and must match what the second loop
  // writes: for three indexes, one of them temporary, 2 is stored.
  for (std::int32_t i = 0; i < Count(); ++i) stored += GetIndexDef(i).Temporary ? 0 : 1;
  Write<std::int32_t>(stream, stored, 10343);
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (!GetIndexDef(i).Temporary) GetIndexDef(i).SaveToStream(stream);
  }
}

std::int32_t TMVRIndexDefs::FindIndexForFields(const std::vector<std::string>& field_names,
                                               const std::vector<std::string>& directions,
                                               const TMVRFieldDefs& fields, std::int32_t session_id,
                                               const std::vector<std::string>& case_options) const {
  if (field_names.size() != directions.size()) {
    throw EMVRException(10276, "Error - different list lengths. L1 = %d, L2 = %d",
                        {field_names.size(), directions.size()});
  }
  if (field_names.size() != case_options.size()) {
    throw EMVRException(10277, "Error - different list lengths. L1 = %d, L2 = %d",
                        {field_names.size(), case_options.size()});
  }
  for (std::int32_t i = 0; i < Count(); ++i) {
    const TMVRIndexDef& index = GetIndexDef(i);
    // Extra columns are no obstacle, as only the leading ones are compared: an index on (A, B) can
    // serve a request for A, but not for B alone.
    if (index.ColumnCount() < static_cast<std::int32_t>(field_names.size())) continue;
    if (index.Temporary && index.SessionID != session_id) continue;
    // With no fields requested this stays true, and the first index open to the session is
    // returned.
    bool matches = true;
    for (std::size_t c = 0; c < field_names.size() && matches; ++c) {
      const TMVRIndexColumn& column = index.Columns(static_cast<std::int32_t>(c));
      const std::string direction = UpperName(directions[c]);
      const std::string case_option = UpperName(case_options[c]);
      matches = SameName(column.FieldName, field_names[c], NameCodePage());
      // Any other direction text sets no condition on the column's order.
      if (direction == "ASC") matches = matches && !column.Descending;
      if (direction == "DESC") matches = matches && column.Descending;
      if (case_option == "NO_CASE") matches = matches && column.CaseInsensitive;
      // CASE rules out a case-insensitive column only for string fields; for another base type, or
      // a name missing from fields, it sets no condition. NO_CASE has no such exception.
      if (case_option == "CASE") {
        const TMVRFieldDef* field = fields.FindField(field_names[c]);
        if (field != nullptr && table_types::IsStringBaseType(field->BaseFieldType)) {
          matches = matches && !column.CaseInsensitive;
        }
      }
    }
    if (matches) return index.ObjectID();
  }
  return -1;
}

}  // namespace mvr
