// TMVRBaseFieldManager: a table's field list and the two record layouts it
// defines, the conversions between them, field reads and writes with their
// widenings, defaults and the autoincrement counters.
//
// Record buffer: ceil(N/8) null-flag bytes (field i: bit i%8 of byte i/8, set
// = NULL), then every field at its MemoryOffset, MemoryDataSize bytes long.
// Stored record: the same flags, then every field at its DiskOffset,
// DiskDataSize bytes long. Both layouts hold the same bytes except BLOB
// fields: 6 stored bytes (int32 page, int16 number) and 10 in the buffer (the
// same 6, then a 4-byte reference the BLOB manager owns; 0 when read).
//
// One per open table, owned by the table. No lock of its own: callers hold
// the table's lock around counter changes; field reads and writes work on
// the caller's buffers.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/metadata/field_def.h"
#include "engine/core/sequence_values.h"

namespace mvr {

class TMVRBaseFieldManager {
 public:
  TMVRBaseFieldManager() = default;
  virtual ~TMVRBaseFieldManager() = default;
  TMVRBaseFieldManager(const TMVRBaseFieldManager&) = delete;
  TMVRBaseFieldManager& operator=(const TMVRBaseFieldManager&) = delete;

  TMVRFieldDefs& FieldDefs() { return field_defs_; }
  const TMVRFieldDefs& FieldDefs() const { return field_defs_; }
  std::vector<std::int64_t>& AutoincCounters() { return counters_; }

  // Advances and returns the counter of field `field_no`. Errors: "Field #%d
  // not found" (30402 no such field, 30403 no counter), "Autoinc max value
  // exceeded for field '%s'" (20160) past the maximum without cycling.
  virtual std::int64_t GetNextAutoincValue(std::int32_t field_no);
  // Writes every non-BLOB field's non-null default into a new record buffer.
  virtual void ApplyDefaults(TMVRSequenceValues* session, std::span<std::uint8_t> record);
  // Generates values for null autoincrement fields and moves counters up to
  // explicit values.
  virtual void AssignAutoincValues(TMVRSequenceValues* session, std::span<std::uint8_t> record);
  virtual std::int64_t GenerateAutoincValue(TMVRSequenceValues* session, std::int32_t field_no);
  // The last value generated as the session saw it; missing and required:
  // "No SequenceLastValue in session for sequence '%s'. Call GetNextVal
  // first" (30012).
  virtual std::int64_t GetLastAutoincValue(TMVRSequenceValues* session, std::int32_t field_no);

  void LoadFieldDefs(platform::TStream& stream);
  void SaveFieldDefs(platform::TStream& stream) const { field_defs_.SaveToStream(stream); }
  void CalculateLayout() { field_defs_.CalculateLayout(); }
  // Each autoincrement field's counter to its initial value, others to 0.
  void ResetCounters();
  // The counters part of the table state: int32 count, then int64 values.
  void LoadCounters(const std::uint8_t* buffer, std::int32_t size, std::int32_t& offset);
  void SaveCounters(std::vector<std::uint8_t>& out) const;

  std::int32_t RecordBufferSize() const { return field_defs_.RecordBufferSize(); }
  std::int32_t StoredRecordSize() const { return field_defs_.StoredRecordSize(); }
  // Layout conversions; a buffer shorter than its layout raises
  // kRecordBufferTooSmall.
  void StoredToBuffer(std::span<const std::uint8_t> stored, std::span<std::uint8_t> record) const;
  void BufferToStored(std::span<const std::uint8_t> record, std::span<std::uint8_t> stored) const;
  // Fresh buffer: every field NULL, then defaults unless suppressed.
  void InitRecordBuffer(std::span<std::uint8_t> record, bool apply_defaults, TMVRSequenceValues* session);
  // Same flags and same value in every non-null field (strings up to their
  // terminator).
  bool RecordsEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const;
  // Whether any field is of a BLOB base type; such a field with a block size
  // not above 0 raises "BLOB block size should be > 0 for field %s" (10421).
  bool HasBlobFields() const;
  void UpdateAutoincCounter(TMVRSequenceValues* session, std::int32_t field_no, std::int64_t value);

  // Reads field `field_no` of `record` into `destination` (none: only test
  // for a value); false when the field is NULL. SHORTINT widens to int16,
  // CARDINAL to int64, SINGLE and EXTENDED to double; BLOB fields copy
  // nothing. `destination` must hold MemoryDataSize bytes or the widened
  // value. Errors: 10000 bad field number, 10002 field outside the buffer.
  static bool ReadRecordField(std::int32_t field_no, const TMVRFieldDefs& defs, void* destination,
                              std::span<const std::uint8_t> record);
  // Writes `source` (none, or an empty string: NULL) with the narrowings
  // that mirror the reads. Errors: 10004 bad field number, 10002 field
  // outside the buffer.
  static void WriteRecordField(std::int32_t field_no, const TMVRFieldDefs& defs, const void* source,
                               std::span<std::uint8_t> record);

  static bool IsNull(std::span<const std::uint8_t> record, std::int32_t field_no);
  static void SetNull(std::span<std::uint8_t> record, std::int32_t field_no, bool null);

 private:
  const TMVRFieldDef& CounterField(std::int32_t field_no) const;

  TMVRFieldDefs field_defs_;
  std::vector<std::int64_t> counters_;
};

}  // namespace mvr
