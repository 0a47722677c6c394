/*
 * Converts a table's records between their stored and in-memory forms, reads and writes single
 * fields, and hands out autoincrement values. The field definitions supply the offsets for all of
 * this, so the layout has to be calculated before a record is touched. Loading the definitions
 * does that and resets the counters, so saved counters are loaded afterwards. A new buffer starts
 * with all fields null, defaults clear some of the flags, and the autoincrement step generates
 * values for its fields that are still null. Counters are indexed by field number and shared by
 * all sessions of the table.
 */
#include "engine/core/field_manager.h"

#include <algorithm>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/core/metadata/type_support.h"
#include "engine/types/variant.h"

namespace mvr {
namespace {

using table_types::IsAutoIncAdvancedType;
using table_types::IsBlobBaseType;

void RequireSize(std::size_t have, std::int32_t need) {
  // A negative need becomes a huge unsigned number in this comparison and so raises as well.
  if (have < static_cast<std::size_t>(need)) {
    throw EMVRException(project_errors::kRecordBufferTooSmall, "Record buffer of %d bytes, %d needed",
                        {have, need});
  }
}

// The field's slot must lie inside the buffer: definitions a cursor copied
// could disagree with the buffer it passes.
void RequireSlot(const TMVRFieldDef& field, std::int32_t field_no, std::size_t record_size,
                 std::int32_t width) {
  // The sum is formed in 64 bits so that it cannot wrap. With offset 12 and size 8 the end is 20:
  // a 20-byte record passes and a 19-byte one raises. The width is the number of bytes a
  // conversion will touch; a width of 0 checks the bounds alone.
  const std::int64_t end = std::int64_t{field.MemoryOffset} + field.MemoryDataSize;
  if (field.MemoryOffset < 0 || width > field.MemoryDataSize ||
      end > static_cast<std::int64_t>(record_size)) {
    throw EMVRException(10002,
                        "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                        {field_no, field.MemoryOffset, field.MemoryDataSize});
  }
}

std::int32_t FlagBytes(const TMVRFieldDefs& defs) { return defs.NullFlagBytes(); }

// Writes a default value into the field's slot, converted to the field's
// base type and cut to the slot (a string keeps its terminator).
void WriteDefault(const TMVRFieldDef& field, std::uint8_t* slot) {
  EngineBuffer value;
  field.DefaultValue.GetValue(static_cast<TMVRBaseDataType>(field.BaseFieldType), value);
  const auto size = static_cast<std::size_t>(field.MemoryDataSize);
  std::memset(slot, 0, size);
  std::size_t count = std::min(value.size(), size);
  if (table_types::IsStringBaseType(field.BaseFieldType)) {
    const std::size_t unit = (field.BaseFieldType == 2 || field.BaseFieldType == 4) ? 2 : 1;
    // One character is held back for the terminator, which the zero fill above has already
    // written. A 10-byte slot of two-byte characters therefore takes at most 8 bytes of text.
    count = std::min(count, size - unit);
  }
  if (count > 0) std::memcpy(slot, value.data(), count);
}

}  // namespace

bool TMVRBaseFieldManager::IsNull(std::span<const std::uint8_t> record, std::int32_t field_no) {
  // The shift binds tighter than the mask, so field 10 tests bit 2 of byte 1. The index is not
  // checked here; callers make sure the flag bytes exist.
  return (record[static_cast<std::size_t>(field_no / 8)] >> (field_no % 8) & 1) != 0;
}

void TMVRBaseFieldManager::SetNull(std::span<std::uint8_t> record, std::int32_t field_no, bool null) {
  std::uint8_t& flags = record[static_cast<std::size_t>(field_no / 8)];
  const auto bit = static_cast<std::uint8_t>(1u << (field_no % 8));
  // Only this field's bit changes: for field 10 the mask is 4, and the other seven flags in byte 1
  // stay as they were.
  flags = null ? static_cast<std::uint8_t>(flags | bit) : static_cast<std::uint8_t>(flags & ~bit);
}

void TMVRBaseFieldManager::LoadFieldDefs(platform::TStream& stream) {
  field_defs_.LoadFromStream(stream);
  // The layout is derived from the fields just loaded, and the counter list is then sized to their
  // number. Counter values held before this call are lost.
  CalculateLayout();
  ResetCounters();
}

void TMVRBaseFieldManager::ResetCounters() {
  // Fields without autoincrement get an entry too, so that a field number can index the list
  // directly.
  counters_.assign(static_cast<std::size_t>(field_defs_.Count()), 0);
  for (std::int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TMVRFieldDef& field = field_defs_.Field(i);
    if (IsAutoIncAdvancedType(field.AdvancedFieldType))
      counters_[static_cast<std::size_t>(i)] = field.AutoincInitialValue;
  }
}

void TMVRBaseFieldManager::LoadCounters(const std::uint8_t* buffer, std::int32_t size, std::int32_t& offset) {
  TMVRStateBuffer state(buffer, size);
  const std::int32_t count = state.ReadInt32(offset, "the counter count");
  // The count is checked against the bytes left before any memory is reserved for it: with 20
  // bytes left, 2 counters pass and 3 raise. The product is 64-bit, so a huge count cannot wrap
  // around and pass.
  if (count < 0 || std::int64_t{count} * 8 > std::int64_t{size} - offset) {
    throw EMVRException(project_errors::kTableStateTruncated, "Table state ends inside %s (size %d)",
                        {"the autoincrement counters", size});
  }
  counters_.assign(static_cast<std::size_t>(count), 0);
  for (auto& counter : counters_) counter = state.ReadInt64(offset, "the autoincrement counters");
}

void TMVRBaseFieldManager::SaveCounters(std::vector<std::uint8_t>& out) const {
  TMVRStateBuffer::AppendInt32(out, CheckedCast<std::int32_t>(counters_.size(), "counter count"));
  for (std::int64_t counter : counters_) TMVRStateBuffer::AppendInt64(out, counter);
}

// ----------------------------------------------------------------- layouts

void TMVRBaseFieldManager::StoredToBuffer(std::span<const std::uint8_t> stored,
                                          std::span<std::uint8_t> record) const {
  RequireSize(stored.size(), StoredRecordSize());
  RequireSize(record.size(), RecordBufferSize());
  // A BLOB field is longer in the buffer than in storage, and only its stored bytes are copied
  // below. Clearing the buffer first is what leaves the reference behind them at 0 instead of at
  // an old value.
  std::fill_n(record.begin(), RecordBufferSize(), std::uint8_t{0});
  std::copy_n(stored.begin(), FlagBytes(field_defs_), record.begin());
  for (std::int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TMVRFieldDef& field = field_defs_.Field(i);
    std::copy_n(stored.begin() + field.DiskOffset, field.DiskDataSize, record.begin() + field.MemoryOffset);
  }
}

void TMVRBaseFieldManager::BufferToStored(std::span<const std::uint8_t> record,
                                          std::span<std::uint8_t> stored) const {
  RequireSize(record.size(), RecordBufferSize());
  RequireSize(stored.size(), StoredRecordSize());
  // Bytes that no field covers are stored as zero instead of whatever the caller's buffer held.
  std::fill_n(stored.begin(), StoredRecordSize(), std::uint8_t{0});
  std::copy_n(record.begin(), FlagBytes(field_defs_), stored.begin());
  for (std::int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TMVRFieldDef& field = field_defs_.Field(i);
    // The stored length limits the copy, so the in-memory reference of a BLOB field never reaches
    // the stored record.
    std::copy_n(record.begin() + field.MemoryOffset, field.DiskDataSize, stored.begin() + field.DiskOffset);
  }
}

void TMVRBaseFieldManager::InitRecordBuffer(std::span<std::uint8_t> record, bool apply_defaults,
                                            TMVRSequenceValues* session) {
  RequireSize(record.size(), RecordBufferSize());
  const std::int32_t flags = FlagBytes(field_defs_);
  // Spare bits in the last flag byte are set along with the real ones: 10 fields use 2 bytes and
  // leave 6 spare bits. RecordsEqual compares whole flag bytes, so those bits have to be the same
  // in every record.
  std::fill_n(record.begin(), flags, std::uint8_t{0xFF});
  std::fill(record.begin() + flags, record.begin() + RecordBufferSize(), std::uint8_t{0});
  if (apply_defaults) ApplyDefaults(session, record);
}

bool TMVRBaseFieldManager::RecordsEqual(std::span<const std::uint8_t> a,
                                        std::span<const std::uint8_t> b) const {
  RequireSize(a.size(), RecordBufferSize());
  RequireSize(b.size(), RecordBufferSize());
  const std::int32_t flags = FlagBytes(field_defs_);
  // Once the flags are known to match, a field that is null in one record is null in the other,
  // and the loop needs to test only one of them.
  if (!std::equal(a.begin(), a.begin() + flags, b.begin())) return false;
  for (std::int32_t i = 0; i < field_defs_.Count(); ++i) {
    if (IsNull(a, i)) continue;
    const TMVRFieldDef& field = field_defs_.Field(i);
    const auto* pa = a.data() + field.MemoryOffset;
    const auto* pb = b.data() + field.MemoryOffset;
    std::size_t size = static_cast<std::size_t>(field.MemoryDataSize);
    if (table_types::IsStringBaseType(field.BaseFieldType)) {
      // Bytes after a string's terminator carry no value.
      const std::size_t unit = (field.BaseFieldType == 2 || field.BaseFieldType == 4) ? 2 : 1;
      std::size_t end = 0;
      // Steps by whole characters, so a zero byte that is half of a two-byte character does not
      // end the string. The bytes 41 00 00 00 stop the search at 2, not at 1.
      while (end + unit <= size &&
             !std::all_of(pa + end, pa + end + unit, [](std::uint8_t c) { return c == 0; })) {
        end += unit;
      }
      // The terminator is compared too, which separates a string from a longer one with the same
      // start: "ab" gives 3 bytes, and "abc" differs in the third. A string that fills its slot
      // without a terminator is compared over the whole slot.
      size = std::min(size, end + unit);
    }
    if (std::memcmp(pa, pb, size) != 0) return false;
  }
  return true;
}

bool TMVRBaseFieldManager::HasBlobFields() const {
  for (std::int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TMVRFieldDef& field = field_defs_.Field(i);
    if (!IsBlobBaseType(field.BaseFieldType)) continue;
    if (field.BlobBlockSize <= 0) {
      throw EMVRException(10421, "BLOB block size should be > 0 for field %s", {field.Name()});
    }
    return true;
  }
  return false;
}

// ------------------------------------------------------------ field values

bool TMVRBaseFieldManager::ReadRecordField(std::int32_t field_no, const TMVRFieldDefs& defs,
                                           void* destination, std::span<const std::uint8_t> record) {
  if (field_no < 0 || field_no >= defs.Count()) {
    throw EMVRException(10000, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, defs.Count()});
  }
  const TMVRFieldDef& field = defs.Field(field_no);
  // This checks the bounds alone; the conversions below ask again for the width they read.
  RequireSlot(field, field_no, record.size(), 0);
  // The flag byte needs a check of its own, because the slot check says nothing about it. A size
  // of 0 with a width of 1 can never pass, so this call raises 10002 when the record is too short
  // for the flag.
  if (static_cast<std::size_t>(field_no / 8) >= record.size()) RequireSlot(field, field_no, 0, 1);
  if (IsNull(record, field_no)) return false;
  if (destination == nullptr || table_types::IsBlobAdvancedType(field.AdvancedFieldType)) return true;
  const std::uint8_t* slot = record.data() + field.MemoryOffset;
  switch (field.AdvancedFieldType) {
    case 5: {
      RequireSlot(field, field_no, record.size(), 1);
      // The signed cast carries the sign into the wider type: byte 0xFF is read as -1, not 255.
      StoreLE<std::int16_t>(destination, static_cast<std::int8_t>(slot[0]));
      break;
    }
    case 11: {
      RequireSlot(field, field_no, record.size(), 4);
      // The unsigned load keeps large values positive: 0xFFFFFFFF is read as 4294967295, not -1.
      StoreLE<std::int64_t>(destination, LoadLE<std::uint32_t>(slot));
      break;
    }
    case 20: {
      RequireSlot(field, field_no, record.size(), 4);
      StoreLE<double>(destination, LoadLE<float>(slot));
      break;
    }
    case 22: {
      RequireSlot(field, field_no, record.size(), 10);
      StoreLE<double>(destination, table_types::ExtendedToDouble(slot));
      break;
    }
    default:
      std::memcpy(destination, slot, static_cast<std::size_t>(field.MemoryDataSize));
  }
  return true;
}

void TMVRBaseFieldManager::WriteRecordField(std::int32_t field_no, const TMVRFieldDefs& defs,
                                            const void* source, std::span<std::uint8_t> record) {
  if (field_no < 0 || field_no >= defs.Count()) {
    throw EMVRException(10004, "Invalid field number - FieldNo = %d, FieldCount = %d",
                        {field_no, defs.Count()});
  }
  const TMVRFieldDef& field = defs.Field(field_no);
  RequireSlot(field, field_no, record.size(), 0);
  if (static_cast<std::size_t>(field_no / 8) >= record.size()) RequireSlot(field, field_no, 0, 1);
  bool null = source == nullptr;
  if (!null && table_types::IsStringOrGuidAdvancedType(field.AdvancedFieldType)) {
    // A wide string is empty only when both bytes of its first character are zero. Testing one
    // byte would turn a string that starts with U+0100, stored as 00 01, into NULL.
    null = table_types::IsWideStringAdvancedType(field.AdvancedFieldType)
               ? LoadLE<std::uint16_t>(source) == 0
               : *static_cast<const std::uint8_t*>(source) == 0;
  }
  SetNull(record, field_no, null);
  // The slot keeps its old bytes when the field becomes NULL. That does no harm to reads and
  // comparisons here, since they look at the flag first.
  if (null) return;
  std::uint8_t* slot = record.data() + field.MemoryOffset;
  switch (field.AdvancedFieldType) {
    case 5:
      RequireSlot(field, field_no, record.size(), 1);
      // Only the low byte is kept, so values from -128 to 127 read back unchanged.
      slot[0] = static_cast<std::uint8_t>(LoadLE<std::int16_t>(source));
      break;
    case 11:
      RequireSlot(field, field_no, record.size(), 4);
      // Only the low 32 bits are kept, so values from 0 to 4294967295 read back unchanged.
      StoreLE<std::uint32_t>(slot, static_cast<std::uint32_t>(LoadLE<std::int64_t>(source)));
      break;
    case 20:
      RequireSlot(field, field_no, record.size(), 4);
      StoreLE<float>(slot, static_cast<float>(LoadLE<double>(source)));
      break;
    case 22:
      RequireSlot(field, field_no, record.size(), 10);
      table_types::DoubleToExtended(LoadLE<double>(source), slot);
      break;
    default:
      // The whole slot is copied, for strings too, so the source must have MemoryDataSize readable
      // bytes even when its text ends earlier.
      std::memcpy(slot, source, static_cast<std::size_t>(field.MemoryDataSize));
  }
}

void TMVRBaseFieldManager::ApplyDefaults(TMVRSequenceValues* /*session*/, std::span<std::uint8_t> record) {
  RequireSize(record.size(), RecordBufferSize());
  for (std::int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TMVRFieldDef& field = field_defs_.Field(i);
    // Skipped fields keep their flag and stay NULL in a fresh buffer. The others are overwritten
    // without looking at their present value, so this belongs before the caller's own values are
    // written.
    if (IsBlobBaseType(field.BaseFieldType) || field.DefaultValue.IsNull()) continue;
    WriteDefault(field, record.data() + field.MemoryOffset);
    SetNull(record, i, false);
  }
}

// ----------------------------------------------------------- autoincrement

const TMVRFieldDef& TMVRBaseFieldManager::CounterField(std::int32_t field_no) const {
  if (field_no < 0 || field_no >= field_defs_.Count()) {
    throw EMVRException(30402, "Field #%d not found", {field_no});
  }
  // The counter list can be shorter than the field list, because LoadCounters takes its length
  // from the saved state. Without this test such a field would index past the end.
  if (field_no >= static_cast<std::int32_t>(counters_.size())) {
    throw EMVRException(30403, "Field #%d not found", {field_no});
  }
  return field_defs_.Field(field_no);
}

std::int64_t TMVRBaseFieldManager::GetNextAutoincValue(std::int32_t field_no) {
  const TMVRFieldDef& field = CounterField(field_no);
  std::int64_t& counter = counters_[static_cast<std::size_t>(field_no)];
  // An increment of 0 counts as 1; otherwise the counter would return the same value again.
  const std::int64_t increment = field.AutoincIncrement == 0 ? 1 : field.AutoincIncrement;
  std::int64_t next;
  // A sum beyond the int64 range is past every maximum.
  const bool overflow = __builtin_add_overflow(counter, increment, &next);
  // A maximum of 0 means no limit other than the int64 range. With counter 9, increment 2 and
  // maximum 10 the sum is 11, which either raises or starts the cycle again.
  if (overflow || (field.AutoincMaxValue != 0 && next > field.AutoincMaxValue)) {
    if (!field.AutoincCycled) {
      // The counter moves although the call fails: in that example it becomes 11, and the next
      // call continues from there. After an overflow the wrapped sum is of no use, so the counter
      // keeps its value.
      if (!overflow) counter = next;
      throw EMVRException(20160, "Autoinc max value exceeded for field '%s'", {field.Name()});
    }
    // A new cycle returns the minimum itself, with no increment added.
    next = field.AutoincMinValue;
  }
  counter = next;
  return counter;
}

std::int64_t TMVRBaseFieldManager::GenerateAutoincValue(TMVRSequenceValues* session, std::int32_t field_no) {
  // This comes first because it also checks the field number that the next line uses for its
  // lookup. The call is virtual, so a derived class's way of counting applies here as well.
  const std::int64_t value = GetNextAutoincValue(field_no);
  if (session != nullptr) session->RememberLastValue(field_defs_.Field(field_no).ObjectID(), value);
  return value;
}

std::int64_t TMVRBaseFieldManager::GetLastAutoincValue(TMVRSequenceValues* session, std::int32_t field_no) {
  const TMVRFieldDef& field = CounterField(field_no);
  std::int64_t value = 0;
  // The session's own value wins over the table counter, which other sessions may have advanced
  // since.
  if (session != nullptr && session->FindLastValue(field.ObjectID(), value)) return value;
  if (session != nullptr && session->MissingValueIsError()) {
    throw EMVRException(30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                        {field.Name()});
  }
  // With nothing remembered and no error required, the table's current counter stands in, whoever
  // moved it last.
  return IsAutoIncAdvancedType(field.AdvancedFieldType) ? counters_[static_cast<std::size_t>(field_no)] : 0;
}

void TMVRBaseFieldManager::UpdateAutoincCounter(TMVRSequenceValues* session, std::int32_t field_no,
                                                std::int64_t value) {
  const TMVRFieldDef& field = CounterField(field_no);
  std::int64_t& counter = counters_[static_cast<std::size_t>(field_no)];
  // Counters are only raised. With the counter at 50, an explicit 40 changes neither it nor the
  // session's last value, while 60 moves both, and an increment of 1 then generates 61.
  if (value <= counter) return;
  counter = value;
  if (session != nullptr) session->RememberLastValue(field.ObjectID(), value);
}

void TMVRBaseFieldManager::AssignAutoincValues(TMVRSequenceValues* session, std::span<std::uint8_t> record) {
  RequireSize(record.size(), RecordBufferSize());
  for (std::int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TMVRFieldDef& field = field_defs_.Field(i);
    if (!IsAutoIncAdvancedType(field.AdvancedFieldType)) continue;
    const auto width = static_cast<std::size_t>(std::min(field.MemoryDataSize, 8));
    std::uint8_t* slot = record.data() + field.MemoryOffset;
    if (IsNull(record, i)) {
      std::uint8_t bytes[8];
      // The low byte comes first, so copying just the slot's width keeps the low part of the
      // value: 300 goes into a 4-byte slot as 2C 01 00 00.
      StoreLE(bytes, GenerateAutoincValue(session, i));
      std::memcpy(slot, bytes, width);
      // The flag is cleared last, so the field is still NULL if generating the value raises.
      SetNull(record, i, false);
    } else {
      // The array starts at zero because all 8 bytes are loaded below, even when the slot fills
      // only the first few.
      std::uint8_t bytes[8] = {};
      std::memcpy(bytes, slot, width);
      UpdateAutoincCounter(session, i, LoadLE<std::int64_t>(bytes));
    }
  }
}

}  // namespace mvr
