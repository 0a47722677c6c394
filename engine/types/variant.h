// TMVRVariant: one typed engine value outside a record (a field's default, a
// check constraint's bound, an SQL parameter or expression result).
//
// The value's type is a base data type and its bytes are that type's stored
// encoding (strings zero-terminated), so a value moves between a record and a
// variant by copying bytes. The variant owns its bytes (from the engine memory
// manager) unless it borrows them: a borrowing variant points at bytes that
// belong to someone else, who must keep them alive and unchanged for as long as
// the variant uses them.
//
// A variant is null when its null flag is not 0 or it holds no bytes; a new
// variant, and one just cleared or retyped, is null.
//
// Not synchronised: one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/common/memory_manager.h"
#include "engine/types/data_types.h"
#include "engine/types/date_time.h"
#include "engine/types/extended_float.h"
#include "platform/stream.h"

namespace mvr {

// The native codes a serialiser passes for the four fields of the stored
// format, so that a short transfer names the field that was short.
struct TMVRVariantStreamCodes {
  std::int32_t DataType;
  std::int32_t NullFlag;
  std::int32_t DataSize;
  std::int32_t Data;
};
inline constexpr TMVRVariantStreamCodes kVariantWriteCodes{10179, 10180, 10181, 10182};
inline constexpr TMVRVariantStreamCodes kVariantReadCodes{10183, 10184, 10185, 10186};

inline constexpr std::uint8_t kVariantNullFlag = 255;

class TMVRVariant {
 public:
  // An empty, null variant of `type` (kUnknown: not yet typed).
  explicit TMVRVariant(TMVRBaseDataType type = TMVRBaseDataType::kUnknown) : data_type_(type) {}
  TMVRVariant(const TMVRVariant&) = delete;
  TMVRVariant& operator=(const TMVRVariant&) = delete;
  // Moving hands the bytes (owned or borrowed) over; the source is left null and untyped.
  TMVRVariant(TMVRVariant&& other) noexcept;
  TMVRVariant& operator=(TMVRVariant&& other) noexcept;
  ~TMVRVariant() = default;

  TMVRBaseDataType DataType() const { return data_type_; }
  std::int32_t DataSize() const { return data_size_; }
  const std::uint8_t* Data() const { return data_; }
  bool Borrowed() const { return borrowed_; }
  std::uint8_t NullFlag() const { return null_flag_; }

  // Releases owned bytes, sets the type; size 0, not borrowed, null.
  void Clear(TMVRBaseDataType new_type);
  bool IsNull() const { return null_flag_ != 0 || data_ == nullptr; }
  // Raises 30016 "Value is Null" when null.
  void CheckNotNull() const;

  // Takes the other's type, size and null flag and, when it has a value, a
  // copy of its bytes (`copy`) or a pointer to them (borrowed: `other`'s bytes
  // must outlive this variant's use of them).
  void Assign(const TMVRVariant& other, bool copy);
  // Stores `size` bytes as the value of `type`: copied (into the current
  // buffer when it is owned and of that size) or borrowed. A size of 0 leaves
  // the variant null; a negative size raises kVariantSizeMismatch.
  void SetRaw(const void* bytes, std::int32_t size, bool copy, TMVRBaseDataType type);

  // Stores a value given in the stored encoding of `type`, converting it to
  // the variant's type when that differs (an untyped variant takes `type`).
  // `available` bounds what may be read at `value`. An empty string leaves
  // the variant null. Raises the conversion errors of ConvertValue and 30054
  // when the value does not fit in `available`.
  void SetValue(TMVRBaseDataType type, const void* value, std::size_t available);
  // The value in the stored encoding of `type`, converted when the types
  // differ. Null: 30016 for a non-string type, an empty string for a string type.
  void GetValue(TMVRBaseDataType type, EngineBuffer& out) const;

  // Copies the bytes into `buffer`. False for a null variant or a string
  // variant of one byte or less; raises 20056 "Buffer size exceeded" when
  // `buffer_length` is not -1 and is below DataSize. With -1 the caller
  // vouches for room enough.
  bool CopyDataTo(void* buffer, std::int32_t buffer_length) const;
  // Characters of a string value; -1 for non-string or null variants.
  std::int32_t DataLength() const;

  // --- typed access; getters raise 30016 on null (strings give ""), the
  // conversion errors when the types differ, and kVariantSizeMismatch when a
  // stored fixed-size value has the wrong size ---
  void SetAsString(std::string_view value);  // single-byte text, type STRING
  std::string AsString() const;
  void SetAsWideString(std::u16string_view value);  // UTF-16, type WIDESTRING
  std::u16string AsWideString() const;
  void SetAsShortInt(std::int8_t value);
  std::int8_t AsShortInt() const;
  void SetAsSmallInt(std::int16_t value);
  std::int16_t AsSmallInt() const;
  void SetAsInteger(std::int32_t value);
  std::int32_t AsInteger() const;
  void SetAsLargeInt(std::int64_t value);
  std::int64_t AsLargeInt() const;
  void SetAsByte(std::uint8_t value);
  std::uint8_t AsByte() const;
  void SetAsWord(std::uint16_t value);
  std::uint16_t AsWord() const;
  void SetAsCardinal(std::uint32_t value);
  std::uint32_t AsCardinal() const;
  void SetAsSingle(float value);
  float AsSingle() const;
  void SetAsFloat(double value);
  double AsFloat() const;
  void SetAsExtended(const TExtendedBytes& value);
  TExtendedBytes AsExtended() const;
  void SetAsCurrency(double value);
  double AsCurrency() const;
  void SetAsLogical(bool value);
  bool AsLogical() const;
  void SetAsDate(std::int32_t day_number);
  std::int32_t AsDate() const;
  void SetAsTime(std::int32_t milliseconds);
  std::int32_t AsTime() const;
  void SetAsDateTime(const TMVRDateTimeStamp& value);
  TMVRDateTimeStamp AsDateTime() const;
  // BLOB: the bytes and one closing zero byte.
  void SetAsBlob(std::span<const std::uint8_t> value);
  std::vector<std::uint8_t> AsBlob() const;
  // Through the platform date-time value (days since 1899-12-30).
  void SetAsDateValue(double value);
  double AsDateValue() const;
  void SetAsTimeValue(double value);
  double AsTimeValue() const;
  void SetAsDateTimeValue(double value);
  double AsDateTimeValue() const;

  // Stored format, little-endian:
  //   1 byte   data type
  //   1 byte   null flag (255 written for null); when not 0 nothing follows
  //   4 bytes  data size (int32)
  //   size     the value's bytes
  // Reading empties the variant first; every field is read with the caller's
  // code, and a size that is negative or larger than what remains in the
  // stream raises the data code before anything is allocated.
  void ReadFromStream(platform::TStream& stream, const TMVRVariantStreamCodes& codes = kVariantReadCodes);
  void WriteToStream(platform::TStream& stream,
                     const TMVRVariantStreamCodes& codes = kVariantWriteCodes) const;

 private:
  void ReleaseData();
  void TakeOwned(EngineBuffer buffer);
  template <typename T>
  void SetFixed(TMVRBaseDataType type, T value);
  template <typename T>
  T GetFixed(TMVRBaseDataType type) const;

  TMVRBaseDataType data_type_;
  std::int32_t data_size_ = 0;
  const std::uint8_t* data_ = nullptr;  // into owned_ or borrowed
  bool borrowed_ = false;
  std::uint8_t null_flag_ = kVariantNullFlag;
  EngineBuffer owned_;
};

}  // namespace mvr
