/*
 * Turns table records into fixed-size index keys and puts those keys in order. The constructor
 * lays out one part per index column, and BuildKey and BuildFullKey fill that layout from a record
 * buffer. CompareKeys walks the parts through CompareValues until one differs; when two cut-off
 * prefixes tie, it can rebuild both full keys and let CompareKeysShort decide. The part count and
 * partial lengths set by a search change later comparisons. BuildKey must run before a resolving
 * comparison that passes no record ID for the searched key, because that path reads the remembered
 * source buffer.
 */
#include "engine/core/index/record_key_ref.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/common/byte_order.h"
#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/field_manager.h"
#include "engine/types/data_types.h"
#include "engine/types/extended_float.h"

namespace mvr {
namespace {

// Zero bytes kept behind a truncated prefix. Two of them make room for one zero 16-bit unit, so a
// text scan can stop there for narrow and wide text alike.
constexpr std::int32_t kTruncatedBytes = 2;

// Three-way result by comparison rather than subtraction, so extreme integers cannot overflow. It
// also serves bools, where false sorts before true.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// A fixed-size value of `Width` bytes out of a value area that may be
// shorter (a truncated part); missing bytes read as zero.
template <std::size_t Width>
std::array<std::uint8_t, Width> Load(const std::uint8_t* value, std::int32_t available) {
  std::array<std::uint8_t, Width> bytes{};
  // Copies no more than the part holds. Values are little-endian, so the bytes left at zero are
  // the high ones: a 4-byte integer cut to 34 12 loads as 0x1234.
  std::memcpy(bytes.data(), value, std::min<std::size_t>(Width, static_cast<std::size_t>(available)));
  return bytes;
}

template <typename T>
T LoadValue(const std::uint8_t* value, std::int32_t available) {
  return LoadLE<T>(Load<sizeof(T)>(value, available).data());
}

// Floating values: neither below the other means equal, so -0 equals 0. A
// NaN (any sign or payload) equals another NaN and sorts above every number:
// by that rule alone it would equal everything, the order would not be
// transitive, and a tree holding one could not be searched or checked.
template <typename T>
int OrderFloat(T a, T b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  // With one NaN this orders true against false, which puts the NaN last; with two it gives 0.
  if (a_nan || b_nan) return Order(a_nan, b_nan);
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

// Exact order of two 80-bit extended values, without a round trip through
// double: sign, then the magnitude as (effective exponent, significand).
int OrderExtended(const std::uint8_t* a, const std::uint8_t* b, std::int32_t available) {
  struct Parts {
    bool nan = false;
    bool negative = false;
    std::int32_t exponent = 0;
    std::uint64_t significand = 0;
  };
  // Both operands go through the same normalisation, so the comparison below can treat exponent
  // and significand as plain integers.
  auto parse = [&](const std::uint8_t* value) {
    const auto bytes = Load<10>(value, available);
    Parts p;
    p.significand = LoadLE<std::uint64_t>(bytes.data());
    const std::uint16_t top = LoadLE<std::uint16_t>(bytes.data() + 8);
    p.negative = (top & 0x8000) != 0;
    p.exponent = top & 0x7FFF;
    const bool integer_bit = (p.significand >> 63) != 0;
    // Infinity has the top exponent with only the integer bit set, so it stays a number and wins
    // on exponent. Any other significand under that exponent is a NaN.
    if (p.exponent == 0x7FFF) p.nan = (p.significand << 1) != 0 || !integer_bit;
    if (p.exponent != 0 && !integer_bit) p.nan = true;  // unnormal: invalid operand
    // Exponent field 0 has the same scale as field 1. Without this step a value with field 0 and
    // the integer bit set would sort below an equal one stored with field 1.
    if (p.exponent == 0) p.exponent = 1;                // denormals share the smallest exponent
    if (p.significand == 0) p.negative = false;         // -0 = 0
    return p;
  };
  const Parts x = parse(a);
  const Parts y = parse(b);
  if (x.nan || y.nan) return Order(x.nan, y.nan);  // as OrderFloat
  if (x.significand == 0 && y.significand == 0) return 0;
  // Zeros were made non-negative in parse, so a sign difference here settles the order even when
  // one side is zero.
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int magnitude = Order(x.exponent, y.exponent);
  if (magnitude == 0) magnitude = Order(x.significand, y.significand);
  // A zero may carry any exponent left by parse, so the magnitude result is overridden: zero is
  // the smaller one. Both being zero was handled above, so these two lines cannot both apply.
  if (x.significand == 0) magnitude = -1;
  if (y.significand == 0) magnitude = 1;
  // For two negatives the larger magnitude is the smaller value: -8 against -2 has magnitude 1 and
  // returns -1.
  return x.negative ? -magnitude : magnitude;
}

// Text up to the first zero byte, or the whole limit if there is none. The view points into the
// key, so it must not outlive that buffer. A negative limit gives an empty text.
std::string_view NarrowText(const std::uint8_t* value, std::int32_t limit) {
  const auto* text = reinterpret_cast<const char*>(value);
  const std::size_t size = static_cast<std::size_t>(std::max(limit, 0));
  const void* zero = std::memchr(text, 0, size);
  return {text, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - text) : size};
}

// Copies unit by unit because key offsets need not be aligned for 16-bit access and the stored
// order is little-endian. It stops at a zero unit or at the limit.
std::u16string WideText(const std::uint8_t* value, std::int32_t limit_units) {
  std::u16string text;
  for (std::int32_t i = 0; i < limit_units; ++i) {
    const char16_t unit = LoadLE<std::uint16_t>(value + 2 * i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

bool IsNarrowTextType(std::uint8_t type) {
  using B = TMVRBaseDataType;
  const auto base = static_cast<B>(type);
  return base == B::kChar || base == B::kString || base == B::kBytes;
}

}  // namespace

// Validates the definition against the fields and assigns both layouts in one pass over the
// columns. The collation is held by reference and must outlive this object.
TMVRRecordKeyRef::TMVRRecordKeyRef(const TMVRIndexDef& definition, const TMVRBaseFieldManager* fields,
                                   const TMVRTextCollation& collation)
    : TMVRBTreeKeyRef(0, kLeafDataSize), collation_(collation) {
  if (fields == nullptr) throw EMVRException(20044, "Pointer is nil");
  const TMVRFieldDefs& defs = fields->FieldDefs();
  if (defs.Count() == 0) throw EMVRException(20045, "Pointer is nil");
  record_buffer_size_ = fields->RecordBufferSize();
  std::int32_t key_size = 0;
  std::int32_t full_size = 0;
  for (std::int32_t c = 0; c < definition.ColumnCount(); ++c) {
    const TMVRIndexColumn& column = definition.Columns(c);
    const TMVRFieldDef* field = defs.FindField(column.FieldName);
    if (field == nullptr) throw EMVRException(20043, "Cannot find index field '%s'", {column.FieldName});
    // BLOB columns are refused here, before any offset is assigned for them, as a part is built by
    // copying the field's bytes straight out of the record buffer.
    if (IsBlobBaseType(static_cast<TMVRBaseDataType>(field->BaseFieldType))) {
      throw EMVRException(
          20295,
          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, "
          "please use CAST(blob_field, string) function to convert BLOB field to a string "
          "expression before indexing.",
          {column.FieldName});
    }
    TMVRRecordKeyPart part;
    part.KeyOffset = key_size;
    part.FullKeyOffset = full_size;
    part.MemoryOffset = field->MemoryOffset;
    part.FieldNo = defs.IndexOfName(column.FieldName);
    part.BaseType = field->BaseFieldType;
    part.Descending = column.Descending;
    part.CaseInsensitive = column.CaseInsensitive;
    // The extra byte is the NULL marker. The sums are checked because sizes come from metadata and
    // an overflow would yield wrong offsets.
    part.FullKeyPartSize = CheckedAdd(field->MemoryDataSize, 1, "index key size");
    if (column.MaxIndexedSize < field->MemoryDataSize) {
      if (column.MaxIndexedSize < 1) {
        throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                            {"index column with MaxIndexedSize below 1"});
      }
      part.TruncatedBytes = kTruncatedBytes;
      // With a 101-byte field and MaxIndexedSize 20, the stored part takes 20 + 1 + 2 = 23 bytes
      // and the full part 102. The next part then starts at 23 in the stored key and at 102 in the
      // full key.
      part.KeyPartSize = column.MaxIndexedSize + 1 + kTruncatedBytes;
    } else {
      part.KeyPartSize = part.FullKeyPartSize;
    }
    key_size = CheckedAdd(key_size, part.KeyPartSize, "index key size");
    full_size = CheckedAdd(full_size, part.FullKeyPartSize, "index key size");
    key_parts_.push_back(part);
    // The base class gets its own list of the same parts in the same order; both lists must stay
    // in step.
    MutableParts().push_back(TMVRKeyPart{part.KeyOffset, part.KeyPartSize, part.BaseType});
  }
  SetSizes(key_size, full_size);
  part_count_ = static_cast<std::int32_t>(key_parts_.size());
  // -1 means no partial length, so text is compared over its whole stored size.
  partial_lengths_.assign(key_parts_.size(), -1);
}

// Limits how many leading parts CompareKeys and CompareKeysShort look at; out-of-range counts are
// clamped. Building keys ignores it and still writes every part.
void TMVRRecordKeyRef::SetPartCount(std::int32_t count) {
  part_count_ = std::clamp(count, 0, static_cast<std::int32_t>(key_parts_.size()));
}

std::vector<std::vector<std::uint8_t>> TMVRRecordKeyRef::ShiftedPrefixKeys(
    std::span<const std::uint8_t> record, const std::uint8_t* key, std::int32_t index) const {
  std::vector<std::vector<std::uint8_t>> keys;
  const TMVRRecordKeyPart& part = key_parts_.at(static_cast<std::size_t>(index));
  const bool narrow = IsNarrowTextType(part.BaseType);
  const bool wide = IsWideStringBaseType(static_cast<TMVRBaseDataType>(part.BaseType));
  if (part.TruncatedBytes == 0 || (!narrow && !wide) || key[part.KeyOffset] != 0) return keys;
  const auto prefix = static_cast<std::size_t>(part.KeyPartSize - part.TruncatedBytes - 1);
  const std::uint8_t* value = record.data() + part.MemoryOffset;
  const auto value_size = static_cast<std::size_t>(part.FullKeyPartSize - 1);
  const std::uint8_t* own = key + part.KeyOffset + 1;
  // Makes a copy of the key with one part's value area replaced. The area is cleared first so no
  // bytes of the old prefix remain behind a shorter run. Callers keep `size` within the prefix,
  // which leaves the trailing zero bytes intact.
  auto add = [&](const void* run, std::size_t size) {
    std::vector<std::uint8_t> shifted(key, key + KeySize());
    std::uint8_t* area = shifted.data() + part.KeyOffset + 1;
    std::memset(area, 0, static_cast<std::size_t>(part.KeyPartSize - 1));
    if (size > 0) std::memcpy(area, run, size);
    if (std::memcmp(area, own, static_cast<std::size_t>(part.KeyPartSize - 1)) != 0)
      keys.push_back(std::move(shifted));
  };
  // The empty run covers entries whose stored prefix consists entirely of ignored characters.
  add(nullptr, 0);
  if (narrow) {
    std::string run;
    // With prefix 4 and the value a, soft hyphen, b, c, d, e, the stored prefix is a, hyphen, b,
    // c. If the collation ignores the hyphen, the runs are "", "a", "ab", "abc" and "abcd"; the
    // fifth character makes the run too long and ends the loop.
    for (std::size_t i = 0; i < value_size && value[i] != 0; ++i) {
      if (Ignorable(value[i], false, part.CaseInsensitive)) continue;
      run += static_cast<char>(value[i]);
      if (run.size() > prefix) break;
      add(run.data(), run.size());
    }
    return keys;
  }
  std::u16string run;
  for (std::size_t i = 0; i + 1 < value_size; i += 2) {
    const char16_t unit = LoadLE<std::uint16_t>(value + i);
    if (unit == 0) break;
    if (Ignorable(unit, true, part.CaseInsensitive)) continue;
    run += unit;
    // The prefix is counted in bytes and the run in units: a prefix of 5 bytes admits two units
    // and stops at the third.
    if (2 * run.size() > prefix) break;
    std::vector<std::uint8_t> bytes(2 * run.size());
    for (std::size_t u = 0; u < run.size(); ++u) StoreLE<std::uint16_t>(bytes.data() + 2 * u, run[u]);
    add(bytes.data(), bytes.size());
  }
  return keys;
}

// A character the collation orders with nothing, alone; remembered for the
// first 256 values of each kind.
bool TMVRRecordKeyRef::Ignorable(char16_t unit, bool wide, bool ignore_case) const {
  auto ask = [&] {
    if (wide) return collation_.CompareWide(std::u16string(1, unit), std::u16string(), ignore_case) == 0;
    return collation_.CompareNarrow(std::string(1, static_cast<char>(unit)), std::string(), ignore_case) == 0;
  };
  // Higher units would index past the cache, so the collation is asked each time.
  if (unit >= 256) return ask();
  // The four blocks of 256 are chosen by kind and case handling: wide unit 65 ignoring case lands
  // at 512 + 256 + 65 = 833. A cached answer is never asked again, so the collation has to answer
  // consistently.
  std::int8_t& known = ignorable_[(wide ? 512 : 0) + (ignore_case ? 256 : 0) + unit];
  if (known < 0) known = ask() ? 1 : 0;
  return known == 1;
}

void TMVRRecordKeyRef::BuildKey(std::span<const std::uint8_t> record, std::uint8_t* key) {
  if (static_cast<std::int32_t>(record.size()) < record_buffer_size_) {
    throw EMVRException(project_errors::kRecordBufferTooSmall, "Record buffer of %d bytes, %d needed",
                        {static_cast<std::int32_t>(record.size()), record_buffer_size_});
  }
  // Clearing first gives NULL parts a zero value area, short-cut parts their closing zero bytes,
  // and non-NULL parts their 0 marker.
  std::memset(key, 0, static_cast<std::size_t>(KeySize()));
  for (const TMVRRecordKeyPart& part : key_parts_) {
    if (TMVRBaseFieldManager::IsNull(record, part.FieldNo)) {
      key[part.KeyOffset] = 1;
      continue;
    }
    std::memcpy(key + part.KeyOffset + 1, record.data() + part.MemoryOffset,
                static_cast<std::size_t>(part.KeyPartSize - part.TruncatedBytes - 1));
  }
  // Only a span is kept, not a copy. The caller's record must stay alive and unchanged while
  // comparisons may resolve ties from it.
  source_buffer_ = record;
}

void TMVRRecordKeyRef::BuildFullKey(std::span<const std::uint8_t> record, std::uint8_t* full_key) const {
  if (static_cast<std::int32_t>(record.size()) < record_buffer_size_) {
    throw EMVRException(project_errors::kRecordBufferTooSmall, "Record buffer of %d bytes, %d needed",
                        {static_cast<std::int32_t>(record.size()), record_buffer_size_});
  }
  std::memset(full_key, 0, static_cast<std::size_t>(FullKeySize()));
  for (const TMVRRecordKeyPart& part : key_parts_) {
    if (TMVRBaseFieldManager::IsNull(record, part.FieldNo)) {
      full_key[part.FullKeyOffset] = 1;
      continue;
    }
    std::memcpy(full_key + part.FullKeyOffset + 1, record.data() + part.MemoryOffset,
                static_cast<std::size_t>(part.FullKeyPartSize - 1));
  }
}

int TMVRRecordKeyRef::CompareValues(const TMVRRecordKeyPart& part, std::size_t index, const std::uint8_t* a,
                                    const std::uint8_t* b, std::int32_t value_size) const {
  const bool a_null = a[0] != 0;
  const bool b_null = b[0] != 0;
  // NULL sorts before any value and equals another NULL, so the value bytes behind a set marker
  // are not read. The callers turn the result round for a descending part, which puts NULLs last
  // there.
  if (a_null || b_null) return a_null == b_null ? 0 : (a_null ? -1 : 1);
  const std::uint8_t* x = a + 1;
  const std::uint8_t* y = b + 1;
  using B = TMVRBaseDataType;
  const auto type = static_cast<B>(part.BaseType);
  const std::int32_t partial = partial_lengths_[index];
  switch (type) {
    case B::kChar:
    case B::kString:
    case B::kBytes: {
      std::int32_t limit = value_size;
      // A partial length caps the characters compared: with 3, "abcdef" and "abcxyz" tie. It
      // affects only the text cases of this switch.
      if (partial >= 0) limit = std::min({limit, partial, part.KeyPartSize - part.TruncatedBytes});
      return collation_.CompareNarrow(NarrowText(x, limit), NarrowText(y, limit), part.CaseInsensitive);
    }
    case B::kWideChar:
    case B::kWideString: {
      std::int32_t limit = value_size / 2;
      if (partial >= 0) limit = std::min({limit, partial, part.KeyPartSize - part.TruncatedBytes});
      return collation_.CompareWide(WideText(x, limit), WideText(y, limit), part.CaseInsensitive);
    }
    case B::kShortInt:
      return Order(LoadValue<std::int8_t>(x, value_size), LoadValue<std::int8_t>(y, value_size));
    case B::kSmallInt:
      return Order(LoadValue<std::int16_t>(x, value_size), LoadValue<std::int16_t>(y, value_size));
    case B::kInteger:
    case B::kDate:
    case B::kTime:
      return Order(LoadValue<std::int32_t>(x, value_size), LoadValue<std::int32_t>(y, value_size));
    case B::kLargeInt:
      return Order(LoadValue<std::int64_t>(x, value_size), LoadValue<std::int64_t>(y, value_size));
    case B::kByte:
      return Order(LoadValue<std::uint8_t>(x, value_size), LoadValue<std::uint8_t>(y, value_size));
    case B::kWord:
      return Order(LoadValue<std::uint16_t>(x, value_size), LoadValue<std::uint16_t>(y, value_size));
    case B::kCardinal:
      return Order(LoadValue<std::uint32_t>(x, value_size), LoadValue<std::uint32_t>(y, value_size));
    case B::kSingle:
      // The bits are loaded as an integer first, which settles byte order and alignment, and then
      // reinterpreted as floating point.
      return OrderFloat(std::bit_cast<float>(LoadValue<std::uint32_t>(x, value_size)),
                        std::bit_cast<float>(LoadValue<std::uint32_t>(y, value_size)));
    case B::kFloat:
    case B::kCurrency:
      return OrderFloat(std::bit_cast<double>(LoadValue<std::uint64_t>(x, value_size)),
                        std::bit_cast<double>(LoadValue<std::uint64_t>(y, value_size)));
    case B::kExtended:
      return OrderExtended(x, y, value_size);
    // Two 32-bit integers, the first one deciding. Reading all eight bytes as a single
    // little-endian integer would give the second one the greater weight.
    case B::kDateTime: {
      const auto xs = Load<8>(x, value_size);
      const auto ys = Load<8>(y, value_size);
      const int by_date = Order(LoadLE<std::int32_t>(xs.data()), LoadLE<std::int32_t>(ys.data()));
      if (by_date != 0) return by_date;
      return Order(LoadLE<std::int32_t>(xs.data() + 4), LoadLE<std::int32_t>(ys.data() + 4));
    }
    // Any nonzero value counts as true, so 1 and 0xFFFF are equal.
    case B::kLogical:
      return Order(LoadValue<std::uint16_t>(x, value_size) != 0,
                   LoadValue<std::uint16_t>(y, value_size) != 0);
    // The constructor refuses only BLOB types, so another type without a case is reported at its
    // first comparison of two non-NULL values.
    default:
      throw EMVRException(30047, "Unknown DataType: '%s'", {std::string(BaseDataTypeName(type))});
  }
}

// Tells whether a truncated part may have lost data. With prefix 10, "abc" has a zero at position
// 3 and is stored whole, so false; a text of exactly 10 characters gives true. Only the prefix is
// scanned, since the zero bytes behind it would always be found. Types other than text give true
// unless NULL.
bool TMVRRecordKeyRef::FillsPrefix(const TMVRRecordKeyPart& part, const std::uint8_t* value) const {
  if (value[0] != 0) return false;
  const std::int32_t prefix = part.KeyPartSize - part.TruncatedBytes - 1;
  const auto type = static_cast<TMVRBaseDataType>(part.BaseType);
  if (IsNarrowTextType(part.BaseType))
    return std::memchr(value + 1, 0, static_cast<std::size_t>(prefix)) == nullptr;
  if (IsWideStringBaseType(type)) {
    for (std::int32_t i = 0; i + 1 < prefix; i += 2) {
      if (LoadLE<std::uint16_t>(value + 1 + i) == 0) return false;
    }
  }
  return true;
}

int TMVRRecordKeyRef::CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const {
  return CompareKeys(a, b, nullptr, nullptr, 0, false, nullptr);
}

int TMVRRecordKeyRef::CompareKeys(const std::uint8_t* a, const std::uint8_t* b, const TMVRRecordID* id_b,
                                  const TMVRRecordID* id_a, std::int32_t session, bool resolve,
                                  TMVRBaseRecordManager* records) const {
  for (std::int32_t i = 0; i < part_count_; ++i) {
    const TMVRRecordKeyPart& part = key_parts_[static_cast<std::size_t>(i)];
    const std::uint8_t* x = a + part.KeyOffset;
    const std::uint8_t* y = b + part.KeyOffset;
    int r = CompareValues(part, static_cast<std::size_t>(i), x, y, part.KeyPartSize - 1);
    if (r == 0 && part.TruncatedBytes > 0 && FillsPrefix(part, x) && FillsPrefix(part, y)) {
      // Later parts are not consulted: the hidden tails may already differ, and they rank ahead of
      // those parts.
      if (!resolve || id_b == nullptr || records == nullptr) return 0;
      std::vector<std::uint8_t> full_a(static_cast<std::size_t>(FullKeySize()));
      if (id_a != nullptr) {
        full_a = FullKeyOfRecord(session, *id_a, *records);
      } else {
        // Without an ID the searched key may belong to a record not yet stored, so its full key
        // comes from the buffer last given to BuildKey.
        BuildFullKey(source_buffer_, full_a.data());
      }
      const std::vector<std::uint8_t> full_b = FullKeyOfRecord(session, *id_b, *records);
      // Starts again from the first part on whole values. Descending parts are already turned
      // round inside, so the result is returned as it is.
      return CompareKeysShort(full_a.data(), full_b.data());
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

int TMVRRecordKeyRef::CompareKeysShort(const std::uint8_t* a, const std::uint8_t* b) const {
  for (std::int32_t i = 0; i < part_count_; ++i) {
    const TMVRRecordKeyPart& part = key_parts_[static_cast<std::size_t>(i)];
    int r = CompareValues(part, static_cast<std::size_t>(i), a + part.FullKeyOffset, b + part.FullKeyOffset,
                          part.FullKeyPartSize - 1);
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// Ignores the part count set for searches; an index outside the key's parts throws from at().
int TMVRRecordKeyRef::ComparePart(std::int32_t index, const std::uint8_t* a, const std::uint8_t* b,
                                  bool full) const {
  const auto at = static_cast<std::size_t>(index);
  const TMVRRecordKeyPart& part = key_parts_.at(at);
  const std::int32_t offset = full ? part.FullKeyOffset : part.KeyOffset;
  const std::int32_t size = full ? part.FullKeyPartSize - 1 : part.KeyPartSize - 1;
  const int r = CompareValues(part, at, a + offset, b + offset, size);
  return part.Descending ? -r : r;
}

std::vector<std::uint8_t> TMVRRecordKeyRef::FullKeyOfRecord(std::int32_t session, const TMVRRecordID& id,
                                                            TMVRBaseRecordManager& records) const {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(record_buffer_size_));
  TMVRGetRecordRequest request;
  request.GetMode = TMVRGetMode::kCurrent;
  request.RecordID = id;
  request.RecordBuffer = record;
  request.Bof = false;
  request.Eof = false;
  records.GetRecord(session, request);
  // Any outcome other than a delivered record throws, since returning a guess would misplace the
  // key in the order.
  if (request.Result != TMVRGetResult::kDelivered)
    throw EMVRException(20170, "Cannot retrieve record for index");
  std::vector<std::uint8_t> full(static_cast<std::size_t>(FullKeySize()));
  BuildFullKey(record, full.data());
  return full;
}

}  // namespace mvr
