/*
 * Turns the table's stored settings (name, order, filter, range) into the state of one local
 * cursor. CreateCursor builds and opens that cursor, while the setters either refuse on an open
 * dataset or push their change into the live cursor. Filter and range changes go through
 * Refiltered, which resets the cursor's filter state and returns to the first record. The settings
 * live in members that the Apply methods read back, so setters store a value first and restore the
 * old one when applying it raises.
 */
#include "engine/components/table.h"

#include <memory>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/core/field_manager.h"
#include "engine/core/filter/field_value.h"
#include "engine/core/filter/filter_parser.h"
#include "engine/core/index/locale_collation.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"

namespace mvr {
namespace {

// Strips only the space character, so tabs and line breaks stay; text made up of spaces alone
// comes back empty.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

TMVRTable::TMVRTable(platform::TComponent* owner) : TMVRDataSet(owner) {}

TMVRTable::~TMVRTable() {
  // Closing happens here because the base destructor runs only after this class's own members are
  // gone.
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
  // Both kinds of order share index_; this flag alone tells ResolveIndexName whether it holds an
  // index name or a field list.
  index_is_fields_ = false;
  if (Active()) SwitchIndex();
}

void TMVRTable::SetIndexFieldNames(std::string_view fields) {
  index_ = std::string(fields);
  // An empty list counts as no order at all, so it resolves to an empty name instead of raising
  // "No index for fields".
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
  // Either the table or its database being read-only is enough to open the cursor read-only.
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
    // Column names are joined with ';', the separator ResolveIndexName splits on: columns City and
    // Name give "City;Name".
    for (std::int32_t c = 0; c < def.ColumnCount(); ++c) {
      if (c > 0) fields += ';';
      fields += def.Columns(c).FieldName;
    }
    platform::TIndexDef& added = IndexDefs().Add(def.Name(), fields);
    added.Primary = def.Primary;
    added.Unique = def.Unique;
  }
  // Needs the opened cursor, since a field list is matched against indexes through it. An empty
  // result skips the call and leaves the natural order.
  std::string resolved = ResolveIndexName(*cursor);
  if (!resolved.empty()) cursor->SetIndexName(resolved);
  if (filtered_ && !filter_.empty()) {
    // ParsedFilter resolves names against cursor.TableFieldDefs, so the definitions are
    // initialised before it runs.
    cursor->InitFieldDefs();
    cursor->Filter.Filter = ParsedFilter(*cursor);
  }
  return cursor;
}

// The expression over the cursor's fields, ordered as the database orders
// its index keys; none when the table is not filtered.
std::shared_ptr<const TMVRFilterExpression> TMVRTable::ParsedFilter(const TMVRLocalCursor& cursor) const {
  // ApplyFilter assigns this null to the cursor, which is how clearing the expression or Filtered
  // removes an active filter.
  if (!filtered_ || filter_.empty()) return nullptr;
  return std::make_shared<TMVRFilterExpression>(
      ParseFilter(filter_, cursor.TableFieldDefs,
                  TMVRLocaleCollation::ForLocale(cursor.DatabaseData->Settings().Collation,
                                                 cursor.DatabaseData->Settings().CodePage),
                  TextEncoder(cursor), &TMVRCodePage::ForName(cursor.DatabaseData->Settings().CodePage)));
}

TMVRNarrowTextEncoder TMVRTable::TextEncoder(const TMVRLocalCursor& cursor) const {
  if (encoder_) return encoder_;
  return CodePageEncoder(TMVRCodePage::ForName(cursor.DatabaseData->Settings().CodePage));
}

void TMVRTable::SetFilter(std::string_view expression) {
  // On a closed table the text is only stored, and a bad expression surfaces in CreateCursor. On
  // an open one a parse error puts the old text back, matching the filter the cursor still has.
  std::string previous = std::exchange(filter_, std::string(expression));
  try {
    if (Active()) ApplyFilter();
  } catch (...) {
    filter_ = std::move(previous);
    throw;
  }
}

void TMVRTable::SetFiltered(bool filtered) {
  const bool previous = std::exchange(filtered_, filtered);
  try {
    if (Active()) ApplyFilter();
  } catch (...) {
    filtered_ = previous;
    throw;
  }
}

// The expression is parsed first, so a bad one leaves the cursor as it was.
void TMVRTable::ApplyFilter() {
  TMVRLocalCursor& cursor = *Cursor();
  cursor.Filter.Filter = ParsedFilter(cursor);
  Refiltered();
}

void TMVRTable::SetRange(const std::vector<TMVRFilterLiteral>& start,
                         const std::vector<TMVRFilterLiteral>& end, bool start_exclusive,
                         bool end_exclusive) {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  if (Cursor()->IndexID == -1) DatabaseError("SetRange needs an index (IndexName or IndexFieldNames)");
  // ApplyRange takes its input from these members, so they are replaced before the call and all
  // four are restored if it raises. ranged_ is set only after success, so a failed call keeps an
  // earlier range in force.
  const std::vector<TMVRFilterLiteral> old_start = std::exchange(range_start_, start);
  const std::vector<TMVRFilterLiteral> old_end = std::exchange(range_end_, end);
  const bool old_start_exclusive = std::exchange(range_start_exclusive_, start_exclusive);
  const bool old_end_exclusive = std::exchange(range_end_exclusive_, end_exclusive);
  try {
    ApplyRange();
  } catch (...) {
    range_start_ = old_start;
    range_end_ = old_end;
    range_start_exclusive_ = old_start_exclusive;
    range_end_exclusive_ = old_end_exclusive;
    throw;
  }
  ranged_ = true;
  Refiltered();
}

void TMVRTable::CancelRange() {
  ranged_ = false;
  range_start_.clear();
  range_end_.clear();
  // A closed table has no cursor to reset; forgetting the stored values is enough.
  if (!Active()) return;
  Cursor()->Filter.Range.reset();
  Refiltered();
}

// The range's literals written into bound buffers over the leading columns
// of the cursor's index.
void TMVRTable::ApplyRange() {
  TMVRLocalCursor& cursor = *Cursor();
  const auto* index = static_cast<const TMVRIndexDef*>(cursor.IndexDefs.FindByID(cursor.IndexID));
  if (index == nullptr) DatabaseError("SetRange needs an index (IndexName or IndexFieldNames)");
  const TMVRFieldDefs& fields = cursor.TableFieldDefs;
  const TMVRNarrowTextEncoder encoder = TextEncoder(cursor);
  // Builds one end of the range as a full record buffer, with value i written to the field of
  // index column i. For an index on City and Name, a single value fills only City, and the part
  // count of 1 limits the bound to that column. An empty list gives an empty buffer and a part
  // count of 0.
  auto bound = [&](const std::vector<TMVRFilterLiteral>& values) {
    std::vector<std::uint8_t> record;
    if (values.empty()) return record;
    if (static_cast<std::int32_t>(values.size()) > index->ColumnCount()) {
      DatabaseError("SetRange: more values than index '" + index->Name() + "' has columns");
    }
    record.resize(static_cast<std::size_t>(cursor.RecordBufferSize));
    cursor.InitRecord(record.data(), false);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::int32_t field_no =
          FindFilterField(fields, index->Columns(static_cast<std::int32_t>(i)).FieldName,
                          &TMVRCodePage::ForName(cursor.DatabaseData->Settings().CodePage));
      if (field_no < 0) DatabaseError("SetRange: index column without its field");
      const TMVRFieldValue value = ToFieldValue(fields.Field(field_no), values[i], encoder);
      WriteFieldValue(fields.Field(field_no), field_no, record, value, values[i].position);
    }
    return record;
  };
  // Assembled locally and moved into the cursor last, so an error in either bound leaves the
  // cursor's previous range untouched.
  TMVRKeyRange range;
  range.Lower = bound(range_start_);
  range.LowerPartCount = static_cast<std::int32_t>(range_start_.size());
  range.LowerExclusive = range_start_exclusive_;
  range.Upper = bound(range_end_);
  range.UpperPartCount = static_cast<std::int32_t>(range_end_.size());
  range.UpperExclusive = range_end_exclusive_;
  cursor.Filter.Range = std::move(range);
}

// The tests changed: the bitmap goes and the table shows its first record.
void TMVRTable::Refiltered() {
  Cursor()->FilterChanged();
  First();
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
  // "Name; City;" yields "Name", then "City", and stops, as blank pieces are dropped. The npos
  // test matters: npos + 1 wraps to 0, so substr would return the same text and the loop would
  // never end.
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string field = Trimmed(rest.substr(0, end));
    if (!field.empty()) fields.push_back(field);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  const std::vector<std::string> directions(fields.size(), "ASC");
  const std::vector<std::string> cases(fields.size(), "CASE");
  // A list of separators only, such as ";;", has no fields; it skips the search and ends in the
  // error below.
  const std::string name =
      fields.empty() ? std::string() : cursor.FindOrCreateIndex(fields, directions, cases);
  if (name.empty()) DatabaseError("No index for fields '" + index_ + "'");
  return name;
}

// The active record stays the active one in the new order.
void TMVRTable::SwitchIndex() {
  TMVRLocalCursor& cursor = *Cursor();
  cursor.SetIndexName(ResolveIndexName(cursor));
  cursor.FilterChanged();
  if (ranged_) {
    // A range the new order cannot take goes: its bounds were made for the
    // columns of the old index.
    auto drop = [&] {
      ranged_ = false;
      cursor.Filter.Range.reset();
    };
    // Natural order has no index columns for the bounds to apply to.
    if (cursor.IndexID == -1) {
      drop();
    } else {
      try {
        ApplyRange();
      } catch (...) {
        // The new order stays in place without the range, and the table is put on its first record
        // before the caller sees the error.
        drop();
        First();
        throw;
      }
    }
    First();
    return;
  }
  if (IsEmpty()) {
    First();
    return;
  }
  // The record ID does not depend on the order, so it is taken from the active buffer and fetched
  // again under the new index. Both end flags are cleared because the cursor now stands on a
  // record.
  cursor.CurrentRecordID = cursor.ReadRecordIDOf(ActiveBuffer());
  cursor.IsBOF = false;
  cursor.IsEOF = false;
  FetchCurrent();
}

bool TMVRTable::Exists() {
  // An open table answers without touching the session or database.
  if (Active()) return true;
  TMVRSession& session = TMVRSessionList::Instance().OpenSession(SessionName());
  TMVRDatabase& database = session.OpenDatabase(DatabaseName(), Owner());
  bool exists = false;
  try {
    exists = database.EngineSession()->TableExists(Trimmed(table_name_));
  } catch (...) {
    // The database opened for this check is closed on the error path too, keeping each
    // OpenDatabase paired with one CloseDatabase.
    session.CloseDatabase(database);
    throw;
  }
  session.CloseDatabase(database);
  return exists;
}

}  // namespace mvr
