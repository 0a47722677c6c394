/*
 * Keeps one typed value as its stored bytes, either owned in an engine buffer or borrowed from a
 * caller; data_ points at them in both cases. SetAsInteger and its like put their argument into
 * stored form and hand it to SetValue, which keeps a type the variant already has and converts the
 * new value to it, while SetRaw and Assign replace the type. The getters go through GetFixed or
 * GetValue, which convert when the requested type differs. ReleaseData and TakeOwned change
 * pointer, size, borrowed mark and null flag together, and the stream methods write and read one
 * common layout.
 */
#include "engine/types/variant.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/common/byte_order.h"
#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/compression/checked_stream.h"
#include "engine/types/value_conversion.h"

namespace mvr {
namespace {

constexpr std::int32_t kValueIsNullCode = 30016;
constexpr std::int32_t kBufferSizeExceededCode = 20056;
constexpr std::int32_t kCopyValueFailedCode = 30054;

using B = TMVRBaseDataType;

[[noreturn]] void RaiseSizeMismatch(std::int64_t size, B type) {
  throw EMVRException(project_errors::kVariantSizeMismatch, "Data size %d does not match data type '%s'",
                      {size, BaseDataTypeName(type)});
}

bool IsKnownType(B type) {
  return static_cast<std::uint8_t>(type) >= 1 && static_cast<std::uint8_t>(type) <= 24;
}

// True when the stored encoding of a string type starts with its terminator.
bool IsEmptyString(B type, const void* value, std::size_t available) {
  // A null pointer does not count as an empty string; SetValue passes it on to the copy or the
  // conversion.
  if (!IsStringBaseType(type) || value == nullptr) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  // Both bytes of the first unit must be zero: U+0100 is stored as 00 01 and also begins with a
  // zero byte.
  if (IsWideStringBaseType(type)) return available >= 2 && bytes[0] == 0 && bytes[1] == 0;
  return available >= 1 && bytes[0] == 0;
}

std::vector<std::uint8_t> WideBytes(std::u16string_view text) {
  // One unit more than the text, zeroed beforehand, provides the terminator: "ab" takes 6 bytes.
  std::vector<std::uint8_t> bytes((text.size() + 1) * 2, 0);
  for (std::size_t i = 0; i < text.size(); ++i) StoreLE<char16_t>(bytes.data() + 2 * i, text[i]);
  return bytes;
}

}  // namespace

// The source is left as a null variant of type kUnknown. data_ is carried over and not read again
// from owned_, so this relies on the buffer's move handing over the same memory block.
TMVRVariant::TMVRVariant(TMVRVariant&& other) noexcept
    : data_type_(std::exchange(other.data_type_, B::kUnknown)),
      data_size_(std::exchange(other.data_size_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      borrowed_(std::exchange(other.borrowed_, false)),
      null_flag_(std::exchange(other.null_flag_, kVariantNullFlag)),
      owned_(std::move(other.owned_)) {}

TMVRVariant& TMVRVariant::operator=(TMVRVariant&& other) noexcept {
  // Without this test a self-move would exchange the fields with their empty values and lose the
  // data.
  if (this != &other) {
    data_type_ = std::exchange(other.data_type_, B::kUnknown);
    data_size_ = std::exchange(other.data_size_, 0);
    data_ = std::exchange(other.data_, nullptr);
    borrowed_ = std::exchange(other.borrowed_, false);
    null_flag_ = std::exchange(other.null_flag_, kVariantNullFlag);
    owned_ = std::move(other.owned_);
  }
  return *this;
}

// Borrowed bytes are only forgotten, never freed. data_type_ stays, so a caller that wants another
// type sets it itself, as Clear does.
void TMVRVariant::ReleaseData() {
  owned_.Reset();
  data_ = nullptr;
  data_size_ = 0;
  borrowed_ = false;
  null_flag_ = kVariantNullFlag;
}

// Leaves data_type_ to the caller. A buffer without memory makes the variant null.
void TMVRVariant::TakeOwned(EngineBuffer buffer) {
  owned_ = std::move(buffer);
  data_ = owned_.data();
  data_size_ = CheckedCast<std::int32_t>(owned_.size(), "variant data size");
  borrowed_ = false;
  null_flag_ = data_ ? 0 : kVariantNullFlag;
}

void TMVRVariant::Clear(TMVRBaseDataType new_type) {
  ReleaseData();
  data_type_ = new_type;
}

void TMVRVariant::CheckNotNull() const {
  if (IsNull()) throw EMVRException(kValueIsNullCode, "Value is Null");
}

void TMVRVariant::Assign(const TMVRVariant& other, bool copy) {
  if (&other == this) return;
  EngineBuffer copied;
  const bool has_value = other.data_ != nullptr && other.data_size_ > 0;
  // The copy is made before ReleaseData because `other` may borrow bytes this variant owns. If the
  // allocation fails, this variant still has its old value.
  if (copy && has_value) {
    copied = EngineBuffer(static_cast<std::size_t>(other.data_size_));
    std::memcpy(copied.data(), other.data_, copied.size());
  }
  ReleaseData();
  data_type_ = other.data_type_;
  if (has_value) {
    if (copy) {
      TakeOwned(std::move(copied));
    } else {
      // Without a copy the variant points at the bytes of `other`, which must stay alive and in
      // place as long as this variant uses them.
      data_ = other.data_;
      data_size_ = other.data_size_;
      borrowed_ = true;
    }
  }
  // Set last, because ReleaseData and TakeOwned both write the flag and the source's own flag has
  // to win.
  null_flag_ = other.null_flag_;
}

// Takes the bytes as they are and adopts `type`, with no conversion. A negative size raises and
// changes nothing; a zero size or null pointer gives a null of that type.
void TMVRVariant::SetRaw(const void* bytes, std::int32_t size, bool copy, TMVRBaseDataType type) {
  if (size < 0) RaiseSizeMismatch(size, type);
  if (size == 0 || bytes == nullptr) {
    Clear(type);
    return;
  }
  if (!copy) {
    Clear(type);
    // The caller keeps ownership, and the bytes must outlive their use here.
    data_ = static_cast<const std::uint8_t*>(bytes);
    data_size_ = size;
    borrowed_ = true;
    null_flag_ = 0;
    return;
  }
  // Owned memory of the same size is reused. The new bytes may overlap it, hence memmove.
  if (!borrowed_ && data_ != nullptr && data_size_ == size) {
    std::memmove(owned_.data(), bytes, static_cast<std::size_t>(size));
  } else {
    // Filled before ReleaseData, since `bytes` may point into the memory that call frees.
    EngineBuffer buffer(static_cast<std::size_t>(size));
    std::memcpy(buffer.data(), bytes, buffer.size());
    ReleaseData();
    owned_ = std::move(buffer);
    data_ = owned_.data();
    data_size_ = size;
  }
  data_type_ = type;
  borrowed_ = false;
  null_flag_ = 0;
}

// A variant that already has a type keeps it: INTEGER 42 set on a STRING variant is stored as "42"
// with its terminator, 3 bytes. Only a variant of type kUnknown takes on `type`.
void TMVRVariant::SetValue(TMVRBaseDataType type, const void* value, std::size_t available) {
  // Overwriting in place needs owned bytes of exactly this fixed-size type's
  // width; a stored variant of another size takes the general road.
  const bool in_place = data_type_ == type && data_ != nullptr && !IsStringBaseType(data_type_) &&
                        !borrowed_ && IsKnownType(type) && data_size_ == DataSizeOfBaseType(type, 0);
  if (in_place) {
    // Here the old value survives the error, unlike on the general path below, which leaves a
    // null.
    if (value == nullptr || available < static_cast<std::size_t>(data_size_)) {
      throw EMVRException(kCopyValueFailedCode, "Cannot copy data into new memory");
    }
    std::memcpy(owned_.data(), value, static_cast<std::size_t>(data_size_));
    null_flag_ = 0;
    return;
  }
  // The new bytes are built before the old ones are released, so a value that
  // points into this variant's own bytes is read while it is still alive. On
  // failure the variant is left null, as it would be after releasing first.
  const TMVRBaseDataType target = data_type_ == B::kUnknown ? type : data_type_;
  EngineBuffer buffer;
  // An empty string skips both copy and conversion, so the buffer stays empty and the variant ends
  // as a null of the target type. For an INTEGER variant "" therefore means null and not bad text.
  if (!IsEmptyString(type, value, available)) {
    try {
      if (target == type) {
        CopyValueToNewMemory(type, value, available, buffer);
      } else {
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        // A null pointer is passed as an empty span, so no length is ever claimed for memory that
        // does not exist.
        ConvertValue(type, std::span<const std::uint8_t>(bytes, bytes ? available : 0), target, buffer);
      }
    } catch (...) {
      Clear(target);
      throw;
    }
  }
  Clear(target);
  if (buffer.data() != nullptr) TakeOwned(std::move(buffer));
}

// `out` is emptied first and is not restored when the call raises.
void TMVRVariant::GetValue(TMVRBaseDataType type, EngineBuffer& out) const {
  out.Reset();
  if (IsNull()) {
    // Read as a string type, a null gives just the terminator, one byte or two. That makes
    // AsString return "" for a null; for other types CheckNotNull raises.
    if (!IsStringBaseType(type)) CheckNotNull();
    out = EngineBuffer(IsWideStringBaseType(type) ? 2 : 1, /*zeroed=*/true);
    return;
  }
  ConvertValue(data_type_, std::span<const std::uint8_t>(data_, static_cast<std::size_t>(data_size_)), type,
               out);
}

// Copies the stored bytes without conversion. False means nothing was written, and a length of -1
// turns the size check off, so the caller must then know that the buffer is large enough.
bool TMVRVariant::CopyDataTo(void* buffer, std::int32_t buffer_length) const {
  if (IsNull() || (IsStringBaseType(data_type_) && data_size_ <= 1)) return false;
  if (buffer_length != -1 && buffer_length < data_size_) {
    throw EMVRException(kBufferSizeExceededCode, "Buffer size exceeded");
  }
  std::memcpy(buffer, data_, static_cast<std::size_t>(data_size_));
  return true;
}

std::int32_t TMVRVariant::DataLength() const {
  if (IsNull() || !IsStringBaseType(data_type_)) return -1;
  // Counts characters without the terminator: 6 bytes of UTF-16 give 6 / 2 - 1 = 2, 3 single bytes
  // give 3 - 1 = 2. A null or a type that is no string gives -1.
  return IsWideStringBaseType(data_type_) ? data_size_ / 2 - 1 : data_size_ - 1;
}

// --- typed access ---

template <typename T>
void TMVRVariant::SetFixed(TMVRBaseDataType type, T value) {
  // The bytes are laid out little-endian as in the stored format, so SetValue can copy or convert
  // them like any stored value.
  std::uint8_t bytes[sizeof(T)];
  StoreLE<T>(bytes, value);
  SetValue(type, bytes, sizeof(bytes));
}

template <typename T>
T TMVRVariant::GetFixed(TMVRBaseDataType type) const {
  CheckNotNull();
  if (data_type_ == type) {
    // A value read from a stream may carry any size; never copy more or less
    // than the caller's object holds.
    if (data_size_ < static_cast<std::int32_t>(sizeof(T))) RaiseSizeMismatch(data_size_, type);
    T value;
    // Handles the other side of the size check: stored data larger than T makes CopyDataTo raise.
    // Its false result cannot occur for a fixed-size type once null is ruled out.
    CopyDataTo(&value, static_cast<std::int32_t>(sizeof(T)));
    return value;
  }
  EngineBuffer converted;
  GetValue(type, converted);
  // Converted data must have exactly the width of T, otherwise LoadLE would read a part or run
  // past the end.
  if (converted.size() != sizeof(T)) RaiseSizeMismatch(static_cast<std::int64_t>(converted.size()), type);
  return LoadLE<T>(converted.data());
}

void TMVRVariant::SetAsString(std::string_view value) {
  // The value is cut at its first zero, as stored strings end there; without one, find gives npos
  // and the minimum is the full size. "abc" is passed with its terminator as 4 bytes.
  std::string terminated(value.substr(0, std::min(value.find('\0'), value.size())));
  SetValue(B::kString, terminated.c_str(), terminated.size() + 1);
}

std::string TMVRVariant::AsString() const {
  EngineBuffer converted;
  GetValue(B::kString, converted);
  const auto* chars = reinterpret_cast<const char*>(converted.data());
  return std::string(chars, strnlen(chars, converted.size()));
}

void TMVRVariant::SetAsWideString(std::u16string_view value) {
  const std::vector<std::uint8_t> bytes =
      WideBytes(value.substr(0, std::min(value.find(u'\0'), value.size())));
  SetValue(B::kWideString, bytes.data(), bytes.size());
}

// As with AsString, a null variant yields an empty string, because GetValue then supplies a lone
// zero unit.
std::u16string TMVRVariant::AsWideString() const {
  EngineBuffer converted;
  GetValue(B::kWideString, converted);
  std::u16string text;
  for (std::size_t i = 0; i + 1 < converted.size(); i += 2) {
    const auto unit = LoadLE<char16_t>(converted.data() + i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

void TMVRVariant::SetAsShortInt(std::int8_t value) { SetFixed(B::kShortInt, value); }
// Reading with a narrower type is range-checked by the conversion: an INTEGER variant holding 300
// raises here instead of returning 44.
std::int8_t TMVRVariant::AsShortInt() const { return GetFixed<std::int8_t>(B::kShortInt); }
void TMVRVariant::SetAsSmallInt(std::int16_t value) { SetFixed(B::kSmallInt, value); }
std::int16_t TMVRVariant::AsSmallInt() const { return GetFixed<std::int16_t>(B::kSmallInt); }
void TMVRVariant::SetAsInteger(std::int32_t value) { SetFixed(B::kInteger, value); }
std::int32_t TMVRVariant::AsInteger() const { return GetFixed<std::int32_t>(B::kInteger); }
void TMVRVariant::SetAsLargeInt(std::int64_t value) { SetFixed(B::kLargeInt, value); }
std::int64_t TMVRVariant::AsLargeInt() const { return GetFixed<std::int64_t>(B::kLargeInt); }
void TMVRVariant::SetAsByte(std::uint8_t value) { SetFixed(B::kByte, value); }
std::uint8_t TMVRVariant::AsByte() const { return GetFixed<std::uint8_t>(B::kByte); }
void TMVRVariant::SetAsWord(std::uint16_t value) { SetFixed(B::kWord, value); }
std::uint16_t TMVRVariant::AsWord() const { return GetFixed<std::uint16_t>(B::kWord); }
void TMVRVariant::SetAsCardinal(std::uint32_t value) { SetFixed(B::kCardinal, value); }
std::uint32_t TMVRVariant::AsCardinal() const { return GetFixed<std::uint32_t>(B::kCardinal); }
void TMVRVariant::SetAsSingle(float value) { SetFixed(B::kSingle, value); }
float TMVRVariant::AsSingle() const { return GetFixed<float>(B::kSingle); }
void TMVRVariant::SetAsFloat(double value) { SetFixed(B::kFloat, value); }
double TMVRVariant::AsFloat() const { return GetFixed<double>(B::kFloat); }
void TMVRVariant::SetAsExtended(const TExtendedBytes& value) { SetFixed(B::kExtended, value); }
TExtendedBytes TMVRVariant::AsExtended() const { return GetFixed<TExtendedBytes>(B::kExtended); }
void TMVRVariant::SetAsCurrency(double value) { SetFixed(B::kCurrency, value); }
double TMVRVariant::AsCurrency() const { return GetFixed<double>(B::kCurrency); }
void TMVRVariant::SetAsLogical(bool value) {
  SetFixed(B::kLogical, static_cast<std::int16_t>(value ? 1 : 0));
}
// The stored form is a 16-bit integer, and any nonzero value in it reads as true.
bool TMVRVariant::AsLogical() const { return GetFixed<std::int16_t>(B::kLogical) != 0; }
void TMVRVariant::SetAsDate(std::int32_t day_number) { SetFixed(B::kDate, day_number); }
std::int32_t TMVRVariant::AsDate() const { return GetFixed<std::int32_t>(B::kDate); }
void TMVRVariant::SetAsTime(std::int32_t milliseconds) { SetFixed(B::kTime, milliseconds); }
std::int32_t TMVRVariant::AsTime() const { return GetFixed<std::int32_t>(B::kTime); }

void TMVRVariant::SetAsDateTime(const TMVRDateTimeStamp& value) {
  std::uint8_t bytes[8];
  // The day number comes first and the time of day at offset 4, the order in which value
  // conversion reads a DATETIME.
  StoreLE<std::int32_t>(bytes, value.Date);
  StoreLE<std::int32_t>(bytes + 4, value.Time);
  SetValue(B::kDateTime, bytes, sizeof(bytes));
}

TMVRDateTimeStamp TMVRVariant::AsDateTime() const {
  // Fetched as 8 plain bytes so that GetFixed can check the size of the pair as a whole; the two
  // halves are then loaded separately.
  const auto pair = GetFixed<std::array<std::uint8_t, 8>>(B::kDateTime);
  return {LoadLE<std::int32_t>(pair.data()), LoadLE<std::int32_t>(pair.data() + 4)};
}

void TMVRVariant::SetAsBlob(std::span<const std::uint8_t> value) {
  std::vector<std::uint8_t> bytes(value.begin(), value.end());
  bytes.push_back(0);
  // The closing zero is already appended, so an empty span is stored here as one byte and stays
  // distinct from null.
  if (data_type_ == B::kUnknown || data_type_ == B::kBlob) {
    // Same type: the bytes go in as they are (SetValue would measure them as a fixed value).
    SetRaw(bytes.data(), CheckedCast<std::int32_t>(bytes.size(), "BLOB size"), /*copy=*/true, B::kBlob);
    return;
  }
  // A variant of another type converts the bytes to that type, or raises when there is no
  // conversion from BLOB.
  SetValue(B::kBlob, bytes.data(), bytes.size());
}

std::vector<std::uint8_t> TMVRVariant::AsBlob() const {
  EngineBuffer converted;
  GetValue(B::kBlob, converted);
  // Takes off the closing zero that SetAsBlob appends, so the caller gets back the content alone.
  const std::size_t size = converted.size() == 0 ? 0 : converted.size() - 1;
  return std::vector<std::uint8_t>(converted.data(), converted.data() + size);
}

// The forms taking or returning a platform double convert to or from the stored integers and then
// use the integer accessors, so the same null and type rules apply to both.
void TMVRVariant::SetAsDateValue(double value) { SetAsDate(DateToDayNumber(value)); }
double TMVRVariant::AsDateValue() const { return DayNumberToDate(AsDate()); }
void TMVRVariant::SetAsTimeValue(double value) { SetAsTime(TimeToMilliseconds(value)); }
double TMVRVariant::AsTimeValue() const { return MillisecondsToTime(AsTime()); }
void TMVRVariant::SetAsDateTimeValue(double value) { SetAsDateTime(DateTimeToStamp(value)); }
double TMVRVariant::AsDateTimeValue() const { return StampToDateTime(AsDateTime()); }

// --- stored format ---

void TMVRVariant::ReadFromStream(platform::TStream& stream, const TMVRVariantStreamCodes& codes) {
  Clear(B::kUnknown);
  std::uint8_t type = 0;
  std::uint8_t null_flag = 0;
  ReadChecked(&type, 1, stream, codes.DataType);
  ReadChecked(&null_flag, 1, stream, codes.NullFlag);
  // The type code is stored unchecked; a value with a code outside 1..24 raises once it is passed
  // to ConvertValue.
  data_type_ = static_cast<B>(type);
  if (null_flag != 0) {
    null_flag_ = null_flag;
    return;
  }
  std::uint8_t size_bytes[4];
  ReadChecked(size_bytes, 4, stream, codes.DataSize);
  const auto size = LoadLE<std::int32_t>(size_bytes);
  // Bound the size by what the stream still holds before allocating: a hostile
  // size must fail as the short read it would be, not as a huge allocation.
  const std::int64_t position = stream.Position();
  const std::int64_t stream_size = stream.Size();
  // A position beyond the end counts as nothing left, not as a negative amount.
  const std::int64_t remaining = stream_size > position ? stream_size - position : 0;
  if (size < 0 || size > remaining) {
    throw EMVRException(
        codes.Data,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {position, stream_size, size, size < 0 ? 0 : remaining});
  }
  if (size == 0) {
    // Nothing to hold: the variant stays null.
    return;
  }
  EngineBuffer buffer(static_cast<std::size_t>(size));
  ReadChecked(buffer.data(), size, stream, codes.Data);
  // Handed over only after a complete read, so a half-filled buffer never becomes the value.
  TakeOwned(std::move(buffer));
}

void TMVRVariant::WriteToStream(platform::TStream& stream, const TMVRVariantStreamCodes& codes) const {
  const auto type = static_cast<std::uint8_t>(data_type_);
  WriteChecked(&type, 1, stream, codes.DataType);
  const std::uint8_t null_flag = IsNull() ? kVariantNullFlag : 0;
  WriteChecked(&null_flag, 1, stream, codes.NullFlag);
  // A null ends after its flag byte, exactly where ReadFromStream stops reading. Writing a size
  // here would shift all that follows in the stream.
  if (IsNull()) return;
  std::uint8_t size_bytes[4];
  StoreLE<std::int32_t>(size_bytes, data_size_);
  WriteChecked(size_bytes, 4, stream, codes.DataSize);
  WriteChecked(data_, data_size_, stream, codes.Data);
}

}  // namespace mvr
