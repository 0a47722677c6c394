#include "engine/components/table.h"

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"

namespace mvr {
namespace {

std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

TMVRTable::TMVRTable(platform::TComponent* owner) : TMVRDataSet(owner) {}

TMVRTable::~TMVRTable() {
  BeginDestroy();
  Close();
}

void TMVRTable::SetTableName(std::string_view name) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  table_name_ = std::string(name);
}

void TMVRTable::SetExclusive(bool exclusive) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  exclusive_ = exclusive;
}

void TMVRTable::SetIndexName(std::string_view name) {
  index_ = std::string(name);
  index_is_fields_ = false;
  if (Active()) SwitchIndex();
}

void TMVRTable::SetIndexFieldNames(std::string_view fields) {
  index_ = std::string(fields);
  index_is_fields_ = !index_.empty();
  if (Active()) SwitchIndex();
}

std::unique_ptr<TMVRLocalCursor> TMVRTable::CreateCursor() {
  const std::string name = Trimmed(table_name_);
  if (name.empty()) DatabaseError("Missing TableName property");
  auto cursor = std::make_unique<TMVRLocalCursor>();
  TMVRDatabase& database = *Database();
  cursor->Session = database.EngineSession();
  cursor->TableName = name;
  cursor->Exclusive = exclusive_;
  cursor->ReadOnly = ReadOnly() || database.ReadOnly();
  cursor->InMemory = InMemory();
  cursor->DisableTempFiles = CursorDisablesTempFiles();
  cursor->OptionByte = 0;
  cursor->OpenTable();
  SetEffectiveReadOnly(cursor->ReadOnly);
  // The index definitions and the order come from the opened table.
  IndexDefs().Clear();
  for (std::int32_t i = 0; i < cursor->IndexDefs.Count(); ++i) {
    const TMVRIndexDef& def = cursor->IndexDefs.GetIndexDef(i);
    std::string fields;
    for (std::int32_t c = 0; c < def.ColumnCount(); ++c) {
      if (c > 0) fields += ';';
      fields += def.Columns(c).FieldName;
    }
    platform::TIndexDef& added = IndexDefs().Add(def.Name(), fields);
    added.Primary = def.Primary;
    added.Unique = def.Unique;
  }
  std::string resolved = ResolveIndexName(*cursor);
  if (!resolved.empty()) cursor->SetIndexName(resolved);
  return cursor;
}

// IndexFieldNames: fields separated by ';', each ascending and with case
// (for text); the index must have those columns first, in that order. A
// table that keeps temporary indexes makes one of the session when no index
// has them.
std::string TMVRTable::ResolveIndexName(TMVRLocalCursor& cursor) const {
  if (index_.empty()) return {};
  if (!index_is_fields_) return index_;
  std::vector<std::string> fields;
  std::string_view rest = index_;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string field = Trimmed(rest.substr(0, end));
    if (!field.empty()) fields.push_back(field);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const std::vector<std::string> directions(fields.size(), "ASC");
  const std::vector<std::string> cases(fields.size(), "CASE");
  const std::string name =
      fields.empty() ? std::string() : cursor.FindOrCreateIndex(fields, directions, cases);
  if (name.empty()) DatabaseError("No index for fields '" + index_ + "'");
  return name;
}

// The active record stays the active one in the new order.
void TMVRTable::SwitchIndex() {
  TMVRLocalCursor& cursor = *Cursor();
  cursor.SetIndexName(ResolveIndexName(cursor));
  if (IsEmpty()) {
    First();
    return;
  }
  cursor.CurrentRecordID = cursor.ReadRecordIDOf(ActiveBuffer());
  cursor.IsBOF = false;
  cursor.IsEOF = false;
  FetchCurrent();
}

bool TMVRTable::Exists() {
  if (Active()) return true;
  TMVRSession& session = TMVRSessionList::Instance().OpenSession(SessionName());
  TMVRDatabase& database = session.OpenDatabase(DatabaseName(), Owner());
  bool exists = false;
  try {
    exists = database.EngineSession()->TableExists(Trimmed(table_name_));
  } catch (...) {
    session.CloseDatabase(database);
    throw;
  }
  session.CloseDatabase(database);
  return exists;
}

}  // namespace mvr
