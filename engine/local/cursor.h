// TMVRCursor: the engine-side view of one open table for one dataset: copies
// of the table's definitions, the record buffer layout the dataset allocates,
// the navigation state, and the operations a dataset calls. TMVRLocalCursor
// supplies the table-level operations.
//
// Record buffer (one block, allocated and freed through the cursor):
//
// | Offset             | Size              | Content                                   |
// |--------------------|-------------------|-------------------------------------------|
// | 0                  | RecordDataSize    | null bitmap, then each field at its offset |
// | RecordDataSize     | 4                 | record ID part 1: page number (int32)     |
// | RecordDataSize + 4 | 2                 | record ID part 2: slot (uint16)           |
// | RecordDataSize + 6 | 1                 | bookmark flag: 0 current, 1 before-first, |
// |                    |                   | 2 after-last, 3 inserted                  |
// | RecordDataSize + 7 | calculated fields | calculated and lookup field values        |
//
// Owned by its dataset; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/cursor_caches.h"
#include "engine/core/metadata/constraint_def.h"
#include "engine/core/metadata/field_def.h"
#include "engine/core/metadata/index_def.h"
#include "engine/local/database_data_port.h"

namespace mvr {

class TMVRLocalSession;

// What a dataset saves around a call that moves the cursor temporarily.
struct TMVRCursorPosition {
  bool IsBOF = true;
  bool IsEOF = false;
  TMVRRecordID RecordID;
};

class TMVRCursor {
 public:
  TMVRCursor() = default;
  TMVRCursor(const TMVRCursor&) = delete;
  TMVRCursor& operator=(const TMVRCursor&) = delete;
  virtual ~TMVRCursor() = default;

  // IndexID := the object ID of the index named `name` (compared without
  // regard to case), -1 when none. The position cache starts again.
  void SetIndexName(const std::string& name);
  // Reads field `field_no` (0-based, of FieldDefs) of `buffer` into
  // `destination` (its memory size) and returns whether it is not null; a
  // BLOB field gives its null state only. 10005 for a number out of range.
  bool ReadField(std::int32_t field_no, void* destination, const std::uint8_t* buffer) const;
  // Null state of a table field in `buffer`.
  bool IsFieldNull(std::int32_t table_field_index, const std::uint8_t* buffer) const;

  // A record buffer of RecordBufferSize bytes from the engine's memory manager.
  std::uint8_t* AllocateRecordBuffer() const;
  // Zeroes the record data and record ID, then InitRecord without defaults.
  void InitInternalBuffer(std::uint8_t* buffer);
  // The record ID a record buffer holds after its record data.
  TMVRRecordID ReadRecordIDOf(const std::uint8_t* buffer) const {
    return TMVRRecordID::Load(buffer + BookmarkOffset);
  }
  void SaveCursorPosition(TMVRCursorPosition& position) const;
  void RestoreCursorPosition(const TMVRCursorPosition& position);

  // Slots of the read road.
  virtual void InitFieldDefs() = 0;
  virtual void OpenTable() = 0;
  virtual void CloseTable() = 0;
  virtual void InitRecord(std::uint8_t* buffer, bool apply_defaults) = 0;
  virtual void FreeRecordBuffer(std::uint8_t*& buffer) = 0;
  virtual std::int64_t RecordCount() = 0;
  // 0 record, 1 BOF, 2 EOF, 3 no record.
  virtual std::uint8_t GetRecord(std::uint8_t mode) = 0;
  void First() {
    IsBOF = true;
    IsEOF = false;
  }
  void Last() {
    IsBOF = false;
    IsEOF = true;
  }

  // Open options from the dataset.
  std::string TableName;
  std::string IndexName;
  std::int32_t IndexID = -1;
  bool ReadOnly = false;
  bool Exclusive = false;
  bool InMemory = false;
  bool Temporary = false;
  bool DisableTempFiles = false;
  std::uint8_t OptionByte = 0;
  TMVRLocalSession* Session = nullptr;
  bool IsOpen = false;
  std::uint8_t* CurrentBuffer = nullptr;

  TMVRConstraintDefs ConstraintDefs;
  TMVRFieldDefs TableFieldDefs;
  TMVRFieldDefs FieldDefs;
  TMVRIndexDefs IndexDefs;

  std::int32_t RecordBufferSize = 0;
  std::int32_t RecordDataSize = 0;
  std::int32_t FirstFieldOffset = 0;
  std::int32_t CalcFieldsOffset = 0;
  std::int32_t BookmarkOffset = 0;
  std::int32_t InternalBufferSize = 0;

  TMVRRecordID CurrentRecordID;
  // The key path of the record last reached along the index.
  TMVRIndexPositionCache PositionCache;
  bool IsBOF = true;
  bool IsEOF = false;
  void* DataSet = nullptr;

 protected:
  // Lays out the record buffer from TableFieldDefs.
  void ComputeBufferLayout();
};

}  // namespace mvr
