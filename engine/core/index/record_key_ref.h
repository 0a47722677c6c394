// TMVRRecordKeyRef: the key definition of a record index, built from an
// index definition and the table's fields.
//
// Stored key (KeySize bytes, what tree pages hold): each part at KeyOffset,
// a marker byte (0 value, 1 NULL), then either the field's whole buffer
// value (field buffer size bytes) or, for a truncated part (a column whose
// MaxIndexedSize is below the field's buffer size), the first MaxIndexedSize
// bytes followed by two zero bytes. Full key (FullKeySize bytes, in memory
// only): every part whole, at FullKeyOffset. Leaf data: the record ID.
//
// Comparisons follow the part's base type; text goes through the collation
// the definition was given. Two truncated prefixes that tie and both fill
// the prefix say nothing about the values: a search then treats them as
// equal (inner nodes try every candidate child), and a resolving comparison
// reads both records to compare full keys. NULLs and values shorter than
// the prefix go on to the next part.
//
// Immutable after construction except PartCount, PartialLengths and the
// source buffer, which searches set; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/btree/btree_key_ref.h"
#include "engine/core/index/text_collation.h"
#include "engine/core/metadata/index_def.h"
#include "engine/core/record_manager.h"

namespace mvr {

class TMVRBaseFieldManager;

struct TMVRRecordKeyPart {
  std::int32_t KeyOffset = 0;
  std::int32_t FullKeyOffset = 0;
  std::int32_t MemoryOffset = 0;
  std::int32_t FieldNo = 0;
  std::int32_t KeyPartSize = 0;
  std::int32_t FullKeyPartSize = 0;
  std::int32_t TruncatedBytes = 0;
  std::uint8_t BaseType = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TMVRRecordKeyRef final : public TMVRBTreeKeyRef {
 public:
  static constexpr std::uint16_t kLeafDataSize = 6;

  // Errors: no field manager "Pointer is nil" (20044), no fields (20045), a
  // column naming no field "Cannot find index field '%s'" (20043), a BLOB
  // field 20295, a MaxIndexedSize below 1 that truncates kMetadataMalformed.
  TMVRRecordKeyRef(const TMVRIndexDef& definition, const TMVRBaseFieldManager* fields,
                   const TMVRTextCollation& collation = TMVRCodePageCollation::Instance());

  const std::vector<TMVRRecordKeyPart>& KeyParts() const { return key_parts_; }
  std::int32_t PartCount() const { return part_count_; }
  void SetPartCount(std::int32_t count) override;
  std::vector<std::int32_t>& PartialLengths() { return partial_lengths_; }
  std::int32_t RecordBufferSize() const { return record_buffer_size_; }

  // Stored key of a record buffer into `key` (KeySize bytes, zero-filled
  // first); the buffer becomes the source buffer.
  void BuildKey(std::span<const std::uint8_t> record, std::uint8_t* key);
  // Full key of a record buffer into `full_key` (FullKeySize bytes).
  void BuildFullKey(std::span<const std::uint8_t> record, std::uint8_t* full_key) const;

  // Search comparison of stored keys, reading no record.
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const override;
  // Full keys; never truncates.
  int CompareKeysShort(const std::uint8_t* a, const std::uint8_t* b) const override;
  // Key `a` (searched for) against entry key `b`. With `resolve` and B's
  // record ID, a tie of two full prefixes is settled by the full keys: A's
  // from its record when `id_a` is given, else from the source buffer; a
  // record that cannot be read raises "Cannot retrieve record for index"
  // (20170).
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b, const TMVRRecordID* id_b,
                  const TMVRRecordID* id_a, std::int32_t session, bool resolve,
                  TMVRBaseRecordManager* records) const;
  // Stored keys under which an entry whose value equals `record`'s under the
  // collation may lie although its truncated prefix of part `index` differs
  // from the one `key` (the stored key of `record`) holds: a character the
  // collation ignores (a soft hyphen, a control character) shifts what a
  // prefix keeps. Each is `key` with that prefix replaced by one leading run
  // of the value's significant characters (those the collation does not
  // order, alone, with the empty text), from none up to a full prefix: at
  // most prefix + 1 keys, shortest first, so ascending in the part's values;
  // the prefix `key` holds is not repeated. None for a NULL or a part that
  // is not truncated text.
  std::vector<std::vector<std::uint8_t>> ShiftedPrefixKeys(std::span<const std::uint8_t> record,
                                                           const std::uint8_t* key, std::int32_t index) const;
  // Part `index` alone of two stored keys (`full` false) or two full keys,
  // the direction applied; a tie on a truncated prefix counts as equal.
  int ComparePart(std::int32_t index, const std::uint8_t* a, const std::uint8_t* b, bool full) const;

 private:
  // Compares the values of one part (markers included), before a
  // descending part turns the result round.
  int CompareValues(const TMVRRecordKeyPart& part, std::size_t index, const std::uint8_t* a,
                    const std::uint8_t* b, std::int32_t value_size) const;
  bool FillsPrefix(const TMVRRecordKeyPart& part, const std::uint8_t* value) const;
  bool Ignorable(char16_t unit, bool wide, bool ignore_case) const;
  std::vector<std::uint8_t> FullKeyOfRecord(std::int32_t session, const TMVRRecordID& id,
                                            TMVRBaseRecordManager& records) const;

  std::vector<TMVRRecordKeyPart> key_parts_;
  std::vector<std::int32_t> partial_lengths_;
  std::int32_t part_count_ = 0;
  std::int32_t record_buffer_size_ = 0;
  const TMVRTextCollation& collation_;
  std::span<const std::uint8_t> source_buffer_;
  // Ignorable (1) or not (0), -1 not yet asked: narrow, narrow ignoring
  // case, wide, wide ignoring case, 256 values each.
  mutable std::array<std::int8_t, 1024> ignorable_ = MakeUnknown();
  static std::array<std::int8_t, 1024> MakeUnknown() {
    std::array<std::int8_t, 1024> unknown;
    unknown.fill(-1);
    return unknown;
  }
};

}  // namespace mvr
