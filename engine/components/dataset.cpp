/*
 * Feeds the platform's dataset class from an engine cursor. Opening holds the database first, then
 * creates the cursor, which supplies field definitions, record buffers and records; closing goes
 * the other way round. A fetched buffer carries its record's ID and a flag byte at the cursor's
 * BookmarkOffset, and bookmarks, record numbers and BLOBs find their record through that ID, not
 * through where the cursor happens to stand. Methods that lend the cursor another CurrentBuffer
 * put the old one back, also when an exception passes through.
 */
#include "engine/components/dataset.h"

#include <cstring>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/components/blob_stream.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/local/local_cursor.h"
#include "engine/types/data_types.h"
#include "platform/field_defs.h"

namespace mvr {
namespace {

constexpr const char* kMemoryDatabase = "MEMORY";

// Packs the ID into six bytes, PageNo in 0 to 3 and Slot in 4 and 5, in the machine's byte order.
// On a little-endian machine page 7, slot 2 becomes 07 00 00 00 02 00. memcpy is used because the
// place in the buffer need not be aligned. ReadRecordID must keep the same layout.
void WriteRecordID(std::uint8_t* at, const TMVRRecordID& id) {
  std::memcpy(at, &id.PageNo, 4);
  std::memcpy(at + 4, &id.Slot, 2);
}

TMVRRecordID ReadRecordID(const std::uint8_t* at) {
  TMVRRecordID id;
  std::memcpy(&id.PageNo, at, 4);
  std::memcpy(&id.Slot, at + 4, 2);
  return id;
}

}  // namespace

TMVRDataSet::TMVRDataSet(platform::TComponent* owner) : platform::TDataSet(owner) {}

// Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
// class's overrides, and cursor_ is gone.
TMVRDataSet::~TMVRDataSet() {
  BeginDestroy();
  Close();
}

void TMVRDataSet::SetDatabaseName(std::string_view name) {
  // A held database blocks the change as well, since it was acquired under the old name.
  if (Active() || database_ != nullptr) DatabaseError("Cannot perform this operation on an open database");
  database_name_ = std::string(name);
  in_memory_ = platform::SameText(name, kMemoryDatabase);
}

void TMVRDataSet::SetSessionName(std::string_view name) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  session_name_ = std::string(name);
}

void TMVRDataSet::SetInMemory(bool in_memory) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  in_memory_ = in_memory;
  if (in_memory) database_name_ = kMemoryDatabase;
}

void TMVRDataSet::SetReadOnly(bool read_only) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  read_only_ = read_only;
}

// The message is the same for all callers, so the code is what tells the operation: 10036 comes
// from GetFieldData, 10040 from InternalGotoBookmark.
void TMVRDataSet::RequireCursor(std::int32_t code) const {
  if (!cursor_) throw EMVRException(code, "Nil pointer occured");
}

bool TMVRDataSet::CursorDisablesTempFiles() const {
  if (in_memory_) return true;
  return database_ != nullptr && database_->DisableTempFiles();
}

// --- holding the database ---

void TMVRDataSet::SetDatabaseUse(DatabaseUse flag, bool value) {
  // Only the step between no flag and some flag has an effect. The first flag set acquires the
  // database and the last one cleared releases it; with two flags set, clearing one merely changes
  // the bit.
  const bool had_any = database_use_.any();
  database_use_.set(flag, value);
  if (!had_any && database_use_.any()) {
    try {
      AcquireDatabase();
    } catch (...) {
      // With no flag left after a failed acquire, the clean-up in OpenCursor finds nothing to
      // release.
      database_use_.reset();
      throw;
    }
  } else if (had_any && database_use_.none()) {
    ReleaseDatabase();
  }
}

// database_ is set only after OpenDatabase has returned, so a failed open leaves it null.
void TMVRDataSet::AcquireDatabase() {
  TMVRSession& session = TMVRSessionList::Instance().OpenSession(session_name_);  // 20002
  TMVRDatabase& database = session.OpenDatabase(database_name_, Owner());
  database_ = &database;
  database.AddDataSet(*this);
}

void TMVRDataSet::ReleaseDatabase() noexcept {
  // TMVRDatabase::Close closes datasets until its list is empty, so the removal below is what lets
  // that loop end. It also comes before CloseDatabase, so that a close of the database started
  // there does not find this dataset again.
  TMVRDatabase* database = std::exchange(database_, nullptr);
  if (database == nullptr) return;
  try {
    TMVRSession* session = database->SessionComponent();
    database->RemoveDataSet(*this);
    if (session != nullptr) {
      TMVRSessionGuard guard(*session);
      session->CloseDatabase(*database);
    }
  } catch (...) {
    // Releasing must not fail a close.
  }
}

// --- opening and closing ---

void TMVRDataSet::OpenCursor() {
  if (database_name_.empty()) DatabaseError("DatabaseName property is blank");
  try {
    // The database must be held before the cursor is made, and the cursor must exist before the
    // base class goes on, because InternalOpen uses cursor_ without a check.
    SetDatabaseUse(kUseOpen, true);
    cursor_ = CreateCursor();
    if (!cursor_) throw EMVRException(20001, "Error creating table handle");
    platform::TDataSet::OpenCursor();
  } catch (...) {
    // The cursor goes before the database it was opened on is released.
    DestroyCursor();
    SetDatabaseUse(kUseOpen, false);
    throw;
  }
}

void TMVRDataSet::InternalOpen() {
  InternalInitFieldDefs();
  for (std::int32_t i = 0; i < FieldDefs().Count(); ++i) {
    platform::TFieldDef& def = FieldDefs().Items(i);
    // The text form of a GUID has 38 characters: 32 hex digits, 4 hyphens and 2 braces. The size
    // must be set before CreateFields builds the fields from these definitions.
    if (def.DataType == platform::TFieldType::ftGuid) def.Size = 38;
  }
  CreateFields();
  cursor_->DataSet = this;
  // No calculated fields here: the record buffer keeps its engine size.
}

// Definitions are added in the cursor's order. Other methods depend on that when they use
// FieldNo() - 1 as the cursor's field index.
void TMVRDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  cursor_->InitFieldDefs();
  for (std::int32_t i = 0; i < cursor_->FieldDefs.Count(); ++i) {
    const TMVRFieldDef& engine = cursor_->FieldDefs.Field(i);
    platform::TFieldType type =
        DataSetTypeOfAdvanced(static_cast<TMVRAdvancedDataType>(engine.AdvancedFieldType));
    FieldDefs().Add(engine.Name(), type, engine.Size);
  }
}

void TMVRDataSet::InternalClose() {
  DestroyFields();
  FieldDefs().Clear();
}

void TMVRDataSet::CloseCursor() {
  // The base class goes first, while the cursor is still there to take back record buffers; the
  // database is let go last.
  platform::TDataSet::CloseCursor();
  DestroyCursor();
  SetDatabaseUse(kUseOpen, false);
}

void TMVRDataSet::DestroyCursor() noexcept { cursor_.reset(); }

// --- record buffers and fetching ---

platform::TRecordBuffer TMVRDataSet::AllocRecordBuffer() { return cursor_->AllocateRecordBuffer(); }

void TMVRDataSet::FreeRecordBuffer(platform::TRecordBuffer& buffer) {
  if (cursor_) cursor_->FreeRecordBuffer(buffer);
}

void TMVRDataSet::InternalInitRecord(platform::TRecordBuffer buffer) { cursor_->InitInternalBuffer(buffer); }

void TMVRDataSet::InternalFirst() {
  RequireCursor(10034);
  cursor_->First();
}

void TMVRDataSet::SetRecNo(std::int64_t record_no) {
  RequireCursor(10035);
  // An empty table ignores the request instead of raising an error.
  if (cursor_->RecordCount() <= 0) return;
  cursor_->SetRecNo(record_no);
  FetchCurrent();
}

std::int64_t TMVRDataSet::RecNo() {
  RequireCursor(10035);
  if (IsEmpty()) return -1;
  // The cursor may stand on another record than the active buffer shows. It is moved to the
  // buffer's ID for the count and then put back, so asking for the number does not disturb the
  // next fetch.
  TMVRCursorPosition saved;
  cursor_->SaveCursorPosition(saved);
  cursor_->CurrentRecordID = ReadRecordID(ActiveBuffer() + cursor_->BookmarkOffset);
  cursor_->IsBOF = false;
  cursor_->IsEOF = false;
  std::int64_t number = -1;
  try {
    number = cursor_->GetRecNo();
  } catch (...) {
    cursor_->RestoreCursorPosition(saved);
    throw;
  }
  cursor_->RestoreCursorPosition(saved);
  return number;
}

void TMVRDataSet::InternalLast() {
  RequireCursor(10034);
  cursor_->Last();
}

platform::TGetResult TMVRDataSet::GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                            bool check) {
  RequireCursor(10035);
  // The engine works on CurrentBuffer, so the caller's buffer is lent to the cursor for this one
  // call.
  std::uint8_t* previous = std::exchange(cursor_->CurrentBuffer, buffer);
  std::uint8_t result = 3;
  try {
    // The mode crosses over as a bare number, so the values of TGetMode have to agree with the
    // engine's.
    result = cursor_->GetRecord(static_cast<std::uint8_t>(mode));
  } catch (...) {
    cursor_->CurrentBuffer = previous;
    throw;
  }
  cursor_->CurrentBuffer = previous;
  switch (result) {
    case 0:
      // Stamps the buffer with the ID that RecNo, GetBookmarkData and OpenBlob read later. With a
      // BookmarkOffset of 100, the ID fills bytes 100 to 105 and the flag is byte 106.
      WriteRecordID(buffer + cursor_->BookmarkOffset, cursor_->CurrentRecordID);
      buffer[cursor_->BookmarkOffset + 6] = 0;
      return platform::TGetResult::grOK;
    case 1:
      return platform::TGetResult::grBOF;
    case 2:
      return platform::TGetResult::grEOF;
    default:
      // The caller chooses how a failed fetch shows: as exception 10026 or as grError.
      if (check) throw EMVRException(10026, "Cannot retrieve record");
      return platform::TGetResult::grError;
  }
}

// Null in the remaining states; GetFieldData then reports no value, and OpenBlob works without a
// record ID.
platform::TRecordBuffer TMVRDataSet::StateBuffer() const {
  switch (State()) {
    case platform::TDataSetState::dsBrowse:
    case platform::TDataSetState::dsEdit:
    case platform::TDataSetState::dsInsert:
      return ActiveBuffer();
    default:
      return nullptr;
  }
}

bool TMVRDataSet::GetFieldData(const platform::TField& field, void* destination) {
  RequireCursor(10036);
  platform::TRecordBuffer buffer = StateBuffer();
  if (buffer == nullptr) return false;
  const std::int32_t field_no = field.FieldNo() - 1;
  // Without a destination the call only tells whether the field has a value. BLOB fields take this
  // way too, as their content is read through CreateBlobStream.
  if (destination == nullptr || field.IsBlob()) return cursor_->ReadField(field_no, nullptr, buffer);
  // The cursor's field points to a table field, whose definition gives the size. For FieldNo 2 the
  // index is 1; if its FieldNoReference is 4, entry 4 of TableFieldDefs applies.
  const TMVRFieldDef& engine =
      cursor_->TableFieldDefs.Field(cursor_->FieldDefs.Field(field_no).FieldNoReference);
  // The value is read at the engine's size first, and then the smaller of both sizes is copied, so
  // neither buffer is overrun. An 8-byte value for a 4-byte field copies 4 bytes.
  std::vector<std::uint8_t> value(static_cast<std::size_t>(engine.MemoryDataSize));
  if (!cursor_->ReadField(field_no, value.data(), buffer)) return false;
  std::size_t wanted = static_cast<std::size_t>(field.DataSize());
  std::memcpy(destination, value.data(), std::min(wanted, value.size()));
  return true;
}

std::int32_t TMVRDataSet::RecordCount() {
  RequireCursor(10037);
  std::int64_t count = cursor_->RecordCount();
  // Larger counts are capped: 3000000000 records are reported as 2147483647.
  return count > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(count);
}

// --- bookmarks ---

void TMVRDataSet::GetBookmarkData(platform::TRecordBuffer buffer, void* data) {
  RequireCursor(10038);
  // The caller's buffer needs room for seven bytes, six of ID and one of flag.
  std::memcpy(data, buffer + cursor_->BookmarkOffset, 6);
  static_cast<std::uint8_t*>(data)[6] = buffer[cursor_->BookmarkOffset + 6];
}

std::uint8_t TMVRDataSet::GetBookmarkFlag(platform::TRecordBuffer buffer) {
  RequireCursor(10039);
  return buffer[cursor_->BookmarkOffset + 6];
}

void TMVRDataSet::InternalGotoBookmark(const void* bookmark) {
  RequireCursor(10040);
  // Only the six ID bytes are used. This places the cursor; no record is read here.
  cursor_->CurrentRecordID = ReadRecordID(static_cast<const std::uint8_t*>(bookmark));
  cursor_->IsBOF = false;
  cursor_->IsEOF = false;
}

// --- BLOBs ---

std::unique_ptr<platform::TStream> TMVRDataSet::CreateBlobStream(platform::TField& field,
                                                                 platform::TBlobStreamMode mode) {
  if (mode != platform::TBlobStreamMode::bmRead && read_only_) {
    throw EMVRException(10107, "Dataset is in read only mode");
  }
  auto stream = std::make_unique<TMVRBLOBStream>(field, mode);
  // A stream that got no engine stream causes one Refresh. Should that come back here, refreshing_
  // stops a second one. The stream made above is returned either way.
  if (!stream->HasInner() && !refreshing_) {
    refreshing_ = true;
    try {
      Refresh();
    } catch (...) {
      refreshing_ = false;
      throw;
    }
    refreshing_ = false;
  }
  return stream;
}

TMVRLocalBLOBStream& TMVRDataSet::OpenBlob(const platform::TField& field, std::uint8_t engine_mode) {
  RequireCursor(10108);
  // Engine mode 1 is the reading one; any other needs a record in edit or insert state, which is
  // checked before the cursor is touched.
  const bool writing = engine_mode != 1;
  const platform::TDataSetState state = State();
  const bool is_insert = state == platform::TDataSetState::dsInsert;
  const bool is_edit = state == platform::TDataSetState::dsEdit;
  if (writing && !is_insert && !is_edit) throw EMVRException(10111, "Dataset not in edit or insert mode");
  platform::TRecordBuffer buffer = StateBuffer();
  TMVRLocalCursor& cursor = *cursor_;
  std::uint8_t* previous = std::exchange(cursor.CurrentBuffer, buffer);
  struct RestoreBuffer {
    TMVRLocalCursor& cursor;
    std::uint8_t* previous;
    ~RestoreBuffer() { cursor.CurrentBuffer = previous; }
  } restore_buffer{cursor, previous};
  // Without a buffer there is no ID to read, so the BLOB is opened with the insert flag set and
  // the position is left alone.
  if (buffer == nullptr) return cursor.OpenBlob(true, false, field.FieldNo() - 1, engine_mode, false);
  TMVRCursorPosition position;
  cursor.SaveCursorPosition(position);
  // Guard objects are destroyed in reverse order, so the position is restored before the buffer,
  // on a normal return as on an exception.
  struct RestorePosition {
    TMVRLocalCursor& cursor;
    const TMVRCursorPosition& position;
    ~RestorePosition() { cursor.RestoreCursorPosition(position); }
  } restore_position{cursor, position};
  // Points the cursor at the record in the buffer, which may not be the one fetched last.
  cursor.CurrentRecordID = ReadRecordID(buffer + cursor.BookmarkOffset);
  return cursor.OpenBlob(is_insert, is_edit, field.FieldNo() - 1, engine_mode,
                         state == platform::TDataSetState::dsBrowse);
}

void TMVRDataSet::CloseBlob(const platform::TField& field) {
  if (!cursor_) return;  // the table is closed: its BLOBs went with it
  // The same buffer choice and field index as in OpenBlob, so the engine looks for the BLOB where
  // it was opened.
  std::uint8_t* previous = std::exchange(cursor_->CurrentBuffer, StateBuffer());
  try {
    cursor_->CloseBlob(field.FieldNo() - 1);
  } catch (...) {
    cursor_->CurrentBuffer = previous;
    throw;
  }
  cursor_->CurrentBuffer = previous;
}

}  // namespace mvr
