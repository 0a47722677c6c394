/*
 * Lays out a dataset's record buffer from the table's field definitions and reads null bits, field
 * values and positions through that layout. ComputeBufferLayout has to run once TableFieldDefs is
 * filled and before buffers are allocated or initialised, because those steps take their sizes
 * from the members it sets. A field read goes from the dataset's field number through
 * FieldNoReference to the table field, whose number selects the null bit and whose offset locates
 * the bytes.
 */
#include "engine/local/cursor.h"

#include <cstring>

#include "engine/common/checked_math.h"
#include "engine/common/memory_manager.h"
#include "engine/common/mvr_exception.h"
#include "engine/types/data_types.h"

namespace mvr {

void TMVRCursor::SetIndexName(const std::string& name) {
  // The cached key path belongs to the index in use until now, so it is dropped even when the name
  // turns out to be unknown.
  PositionCache.Invalidate();
  if (name.empty()) {
    IndexName.clear();
    IndexID = -1;
    return;
  }
  IndexName = name;
  auto* index = static_cast<TMVRIndexDef*>(IndexDefs.FindByName(name));
  IndexID = index == nullptr ? -1 : index->ObjectID();
}

void TMVRCursor::ComputeBufferLayout() {
  const std::int32_t count = TableFieldDefs.Count();
  RecordDataSize = 0;
  FirstFieldOffset = 0;
  if (count > 0) {
    const TMVRFieldDef& last = TableFieldDefs.Field(count - 1);
    RecordDataSize = CheckedAdd(last.MemoryOffset, last.MemoryDataSize);
    FirstFieldOffset = TableFieldDefs.Field(0).MemoryOffset;
  }
  BookmarkOffset = RecordDataSize;
  // With a last field of 8 bytes at offset 20, the record data is 28 bytes, the record ID fills 28
  // to 33, the flag sits at 34 and calculated fields start at 35.
  InternalBufferSize = CheckedAdd(RecordDataSize, 6);
  RecordBufferSize = CheckedAdd(RecordDataSize, 7);
  CalcFieldsOffset = RecordBufferSize;
}

bool TMVRCursor::IsFieldNull(std::int32_t table_field_index, const std::uint8_t* buffer) const {
  // Bits count from the lowest: field 10 is bit 2 of byte 1.
  return (buffer[table_field_index / 8] & (1u << (table_field_index % 8))) != 0;
}

bool TMVRCursor::ReadField(std::int32_t field_no, void* destination, const std::uint8_t* buffer) const {
  if (field_no < 0 || field_no >= FieldDefs.Count()) {
    throw EMVRException(10005, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, FieldDefs.Count()});
  }
  const TMVRFieldDef& projected = FieldDefs.Field(field_no);
  const std::int32_t table_index = projected.FieldNoReference;
  const TMVRFieldDef& field = TableFieldDefs.Field(table_index);
  if (IsFieldNull(table_index, buffer)) return false;
  // Null and BLOB fields both return before the copy, so the destination keeps its old bytes.
  if (IsBlobBaseType(static_cast<TMVRBaseDataType>(field.BaseFieldType))) return true;
  if (destination != nullptr) {
    std::memcpy(destination, buffer + field.MemoryOffset, static_cast<std::size_t>(field.MemoryDataSize));
  }
  return true;
}

std::uint8_t* TMVRCursor::AllocateRecordBuffer() const {
  return static_cast<std::uint8_t*>(
      TMVRMemoryManager::Instance().AllocateZeroed(static_cast<std::size_t>(RecordBufferSize)));
}

void TMVRCursor::InitInternalBuffer(std::uint8_t* buffer) {
  std::memset(buffer, 0, static_cast<std::size_t>(InternalBufferSize));
  InitRecord(buffer, false);
}

void TMVRCursor::SaveCursorPosition(TMVRCursorPosition& position) const {
  position.IsBOF = IsBOF;
  position.IsEOF = IsEOF;
  position.RecordID = CurrentRecordID;
}

void TMVRCursor::RestoreCursorPosition(const TMVRCursorPosition& position) {
  IsBOF = position.IsBOF;
  IsEOF = position.IsEOF;
  CurrentRecordID = position.RecordID;
}

}  // namespace mvr
