/*
 * Turns the stored bytes of one base data type into those of another in two steps. Decode reads
 * the source into a Value, whose alternative records the kind of value, and Encode picks the
 * helper for the target, which yields the target's C++ value or raises. A new type therefore needs
 * a case in Decode and one in Encode, not a function for each pair. Integers travel as int64 and
 * floating values as double, so the checks against a narrower target happen while encoding. Equal
 * types skip both steps and are copied byte for byte.
 */
#include "engine/types/value_conversion.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/types/date_time.h"
#include "engine/types/extended_float.h"

namespace mvr {
namespace {

using B = TMVRBaseDataType;

// A decoded value; the alternative says what kind of value it is.
struct Bytes {
  // Content without the closing zero byte, which ContentBytes takes off and Encoder::Terminated
  // puts back. Zero bytes inside the vector are part of the content.
  std::vector<std::uint8_t> data;
};
// A type of its own, so that ToText can write "TRUE" where an integer would give "1".
struct Logical {
  bool value;
};
// DateValue and TimeValue both hold an int32. As plain integers they would be the same alternative
// twice, and std::get_if could not tell a day number from a time of day.
struct DateValue {
  std::int32_t day_number;
};
struct TimeValue {
  std::int32_t milliseconds;
};
using Value = std::variant<std::int64_t, double, std::string, std::u16string, Logical, DateValue, TimeValue,
                           TMVRDateTimeStamp, Bytes>;

[[noreturn]] void RaiseNotSupported(B from, B to) {
  throw EMVRException(project_errors::kConversionNotSupported, "Cannot convert data type '%s' to '%s'",
                      {BaseDataTypeName(from), BaseDataTypeName(to)});
}

[[noreturn]] void RaiseOutOfRange(std::string_view value, B to) {
  throw EMVRException(project_errors::kConversionOutOfRange, "Value %s is out of range for data type '%s'",
                      {value, BaseDataTypeName(to)});
}

// The message shows at most the first 64 bytes of the text, so a long memo cannot blow up the
// error.
[[noreturn]] void RaiseBadText(std::string_view text, B to) {
  constexpr std::size_t kShown = 64;
  throw EMVRException(project_errors::kInvalidTextValue, "Cannot convert text '%s' to data type '%s'",
                      {text.substr(0, kShown), BaseDataTypeName(to)});
}

// std::to_chars without a precision writes the shortest text that reads back to the same double,
// 0.1 as "0.1". That needs about 24 characters at worst, so 64 always suffice and the error code
// needs no test. No terminator is written; result.ptr gives the end.
std::string DoubleToText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

// --- decoding the source ---

template <typename T>
T LoadFixed(std::span<const std::uint8_t> source, B from) {
  // Only a source that is too short is refused. Bytes after the first sizeof(T) are ignored, so
  // six bytes read as a 32-bit integer use the first four.
  if (source.size() < sizeof(T)) {
    throw EMVRException(project_errors::kVariantSizeMismatch, "Data size %d does not match data type '%s'",
                        {source.size(), BaseDataTypeName(from)});
  }
  return LoadLE<T>(source.data());
}

// The text ends at the first zero byte or at the end of the source, whichever comes first, so a
// missing terminator is no error.
std::string NarrowText(std::span<const std::uint8_t> source) {
  const auto* chars = reinterpret_cast<const char*>(source.data());
  return std::string(chars, strnlen(chars, source.size()));
}

std::u16string WideText(std::span<const std::uint8_t> source) {
  std::u16string text;
  // Testing i + 1 keeps the two-byte load inside the source. An odd last byte is dropped: five
  // bytes give at most two units.
  for (std::size_t i = 0; i + 1 < source.size(); i += 2) {
    const auto unit = LoadLE<char16_t>(source.data() + i);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// BLOB-like values carry one closing zero byte after their content.
Bytes ContentBytes(std::span<const std::uint8_t> source) {
  // The last byte is taken off without looking at its value. The test for an empty source keeps
  // size() - 1 from wrapping to a huge length.
  const std::size_t size = source.empty() ? 0 : source.size() - 1;
  return Bytes{{source.begin(), source.begin() + static_cast<std::ptrdiff_t>(size)}};
}

// Needs at least 10 source bytes; Decode checks that first. The value is rounded to a double here,
// so bits beyond its 53 are lost for all targets: 2^53 + 1 arrives as 2^53.
double CheckedExtended(std::span<const std::uint8_t> source) {
  TExtendedBytes raw;
  std::memcpy(raw.data(), source.data(), raw.size());
  const double value = ExtendedToDouble(raw);
  // The mask removes the sign and leaves the exponent. A stored infinity has 0x7FFF there and
  // passes through, while 2^1024 has 16383 + 1024 = 17407 and still comes out of ExtendedToDouble
  // as infinity, which marks it as too large.
  const bool finite_source = (LoadLE<std::uint16_t>(raw.data() + 8) & 0x7FFF) != 0x7FFF;
  if (finite_source && std::isinf(value)) RaiseOutOfRange("(extended beyond double range)", B::kFloat);
  return value;
}

// Each integer type up to the unsigned 32-bit one fits int64 exactly, so widening loses nothing
// and the target's range is checked later, in Encode. WIDEMEMO is read as text up to a zero unit,
// whereas MEMO is read as bytes and keeps its inner zeros.
Value Decode(B from, std::span<const std::uint8_t> source) {
  switch (from) {
    case B::kChar:
    case B::kString:
      return NarrowText(source);
    case B::kWideChar:
    case B::kWideString:
    case B::kWideMemo:
      return WideText(source);
    case B::kShortInt:
      return std::int64_t{LoadFixed<std::int8_t>(source, from)};
    case B::kSmallInt:
      return std::int64_t{LoadFixed<std::int16_t>(source, from)};
    case B::kInteger:
      return std::int64_t{LoadFixed<std::int32_t>(source, from)};
    case B::kLargeInt:
      return LoadFixed<std::int64_t>(source, from);
    case B::kByte:
      return std::int64_t{LoadFixed<std::uint8_t>(source, from)};
    case B::kWord:
      return std::int64_t{LoadFixed<std::uint16_t>(source, from)};
    case B::kCardinal:
      return std::int64_t{LoadFixed<std::uint32_t>(source, from)};
    case B::kSingle:
      return double{LoadFixed<float>(source, from)};
    case B::kFloat:
    case B::kCurrency:
      return LoadFixed<double>(source, from);
    case B::kExtended:
      // Called for its length check alone, since CheckedExtended copies 10 bytes without one. The
      // DATETIME case below does the same for its 8 bytes.
      LoadFixed<TExtendedBytes>(source, from);
      return CheckedExtended(source);
    case B::kDate:
      return DateValue{LoadFixed<std::int32_t>(source, from)};
    case B::kTime:
      return TimeValue{LoadFixed<std::int32_t>(source, from)};
    case B::kDateTime:
      LoadFixed<std::uint64_t>(source, from);
      return TMVRDateTimeStamp{LoadLE<std::int32_t>(source.data()), LoadLE<std::int32_t>(source.data() + 4)};
    case B::kLogical:
      // Any nonzero 16-bit pattern counts as true, so 1 and -1 both read as true; Encode writes
      // true as 1.
      return Logical{LoadFixed<std::int16_t>(source, from) != 0};
    case B::kBlob:
    case B::kMemo:
    case B::kBytes:
    case B::kVarBytes:
      return ContentBytes(source);
    case B::kUnknown:
      break;
  }
  RaiseNotSupported(from, B::kUnknown);
}

// --- text as a value ---

bool IsText(const Value& value) {
  return std::holds_alternative<std::string>(value) || std::holds_alternative<std::u16string>(value);
}

// Blanks are spaces and tabs only. The result is a view into the caller's text, which must outlive
// it.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool ParseInteger(std::string_view text, std::int64_t& value) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed here and in
  // ParseFloat.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" gives false, and so does a number beyond int64. The
  // value may be read only after true, because a failed parse leaves it unset.
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && !text.empty();
}

double ParseFloat(std::string_view raw, B to) {
  std::string_view text = Trim(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number such as "1e400" is well formed but has no double, so it is reported as out of range
  // and not as bad text.
  if (result.ec == std::errc::result_out_of_range) RaiseOutOfRange(text, to);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || text.empty())
    RaiseBadText(raw, to);
  return value;
}

// Folds only A to Z, so the result does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string Narrow(const std::u16string& wide, B to) {
  std::string text;
  text.reserve(wide.size());
  for (char16_t unit : wide) {
    // Each unit must be a Latin-1 code: U+00E9 becomes the byte E9, U+20AC raises. A character
    // stored as a surrogate pair fails at its first half.
    if (unit > 0xFF) RaiseOutOfRange(platform::Format("U+%.4X", {static_cast<unsigned>(unit)}), to);
    text.push_back(static_cast<char>(unit));
  }
  return text;
}

std::u16string Widen(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  // The step through unsigned char matters where char is signed: byte E9 would otherwise be
  // sign-extended to U+FFE9 instead of U+00E9.
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

// The value as single-byte text, for text targets.
std::string ToText(const Value& value, B from, B to) {
  // std::visit picks the overload by alternative, so a new alternative in Value needs one here.
  // Bytes are passed on with inner zeros; Encode cuts the text at the first one.
  struct Visitor {
    B from, to;
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return DoubleToText(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const std::u16string& v) const { return Narrow(v, to); }
    std::string operator()(Logical v) const { return v.value ? "TRUE" : "FALSE"; }
    std::string operator()(DateValue v) const { return FormatIsoDate(v.day_number); }
    std::string operator()(TimeValue v) const { return FormatIsoTime(v.milliseconds); }
    std::string operator()(const TMVRDateTimeStamp& v) const { return FormatIsoDateTime(v); }
    std::string operator()(const Bytes& v) const { return std::string(v.data.begin(), v.data.end()); }
  };
  return std::visit(Visitor{from, to}, value);
}

// --- numbers ---

// Integral value of a double, truncated toward zero, or an error when it does
// not fit an int64 (NaN included).
std::int64_t TruncateToInt64(double v, B to) {
  constexpr double kTwo63 = 9223372036854775808.0;
  const double truncated = std::trunc(v);
  // 2^63 is exact as a double, but the largest int64, 2^63 - 1, is not, so the upper bound is
  // exclusive and the lower one inclusive. The negated test also catches NaN, for which both
  // comparisons are false. Casting an unchecked value would be undefined behavior.
  if (!(truncated >= -kTwo63 && truncated < kTwo63)) RaiseOutOfRange(DoubleToText(v), to);
  return static_cast<std::int64_t>(truncated);
}

// Dates, times and byte values have no integer form here and end in the final raise.
std::int64_t ToInteger(const Value& value, B from, B to) {
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  if (const auto* v = std::get_if<double>(&value)) return TruncateToInt64(*v, to);
  if (const auto* v = std::get_if<Logical>(&value)) return v->value ? 1 : 0;
  if (IsText(value)) {
    const std::string text = ToText(value, from, to);
    std::int64_t parsed;
    if (ParseInteger(Trim(text), parsed)) return parsed;
    // Text that is no plain int64 gets a second try as a floating number: "12.7" becomes 12.
    // "9223372036854775808" fails the first parse, reads as 2^63 and is then refused as out of
    // range.
    return TruncateToInt64(ParseFloat(text, to), to);
  }
  RaiseNotSupported(from, to);
}

double ToDouble(const Value& value, B from, B to) {
  if (const auto* v = std::get_if<std::int64_t>(&value)) return static_cast<double>(*v);
  if (const auto* v = std::get_if<double>(&value)) return *v;
  if (const auto* v = std::get_if<Logical>(&value)) return v->value ? 1.0 : 0.0;
  if (const auto* v = std::get_if<DateValue>(&value)) return DayNumberToDate(v->day_number);
  if (const auto* v = std::get_if<TimeValue>(&value)) return MillisecondsToTime(v->milliseconds);
  if (const auto* v = std::get_if<TMVRDateTimeStamp>(&value)) return StampToDateTime(*v);
  if (IsText(value)) {
    return ParseFloat(ToText(value, from, to), to);
  }
  RaiseNotSupported(from, to);
}

bool ToLogical(const Value& value, B from, B to) {
  if (const auto* v = std::get_if<Logical>(&value)) return v->value;
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v != 0;
  if (const auto* v = std::get_if<double>(&value)) {
    // NaN compares unequal to 0 and would otherwise turn into true.
    if (std::isnan(*v)) RaiseOutOfRange("NaN", to);
    return *v != 0;
  }
  if (IsText(value)) {
    const std::string raw = ToText(value, from, to);
    const std::string_view text = Trim(raw);
    // Text is matched as a word and not as a number, so "2" or "1.0" is bad text although the
    // numbers 2 and 1.0 convert to true.
    if (EqualsIgnoringCase(text, "TRUE") || text == "1") return true;
    if (EqualsIgnoringCase(text, "FALSE") || text == "0") return false;
    RaiseBadText(raw, to);
  }
  RaiseNotSupported(from, to);
}

TMVRDateTimeStamp ToStamp(const Value& value, B from, B to) {
  if (const auto* v = std::get_if<TMVRDateTimeStamp>(&value)) return *v;
  if (const auto* v = std::get_if<DateValue>(&value)) return {v->day_number, 0};
  if (const auto* v = std::get_if<TimeValue>(&value)) return {kDayNumberOfPlatformEpoch, v->milliseconds};
  if (const auto* v = std::get_if<double>(&value)) return DateTimeToStamp(*v);
  if (IsText(value)) {
    const std::string text = ToText(value, from, to);
    // A colon without a "T" or space means a time alone: "12:30:00" is placed on the platform
    // epoch day. "2024-01-05" has no colon and "2024-01-05T12:30:00" has a "T", so both go to
    // ParseIsoDateTime.
    if (text.find_first_of("T ") == std::string::npos && text.find(':') != std::string::npos) {
      return {kDayNumberOfPlatformEpoch, ParseIsoTime(text)};
    }
    return ParseIsoDateTime(text);
  }
  RaiseNotSupported(from, to);
}

// DATE from a date, a DATETIME (its day), a platform value or date / date-time text.
std::int32_t ToDayNumber(const Value& value, B from, B to) {
  if (const auto* v = std::get_if<DateValue>(&value)) return v->day_number;
  if (const auto* v = std::get_if<TMVRDateTimeStamp>(&value)) return v->Date;
  if (const auto* v = std::get_if<double>(&value)) return DateToDayNumber(*v);
  if (IsText(value)) return ParseIsoDateTime(ToText(value, from, to)).Date;
  RaiseNotSupported(from, to);
}

// TIME from a time, a DATETIME (its time), a platform value or time / date-time text.
std::int32_t ToMilliseconds(const Value& value, B from, B to) {
  if (const auto* v = std::get_if<TimeValue>(&value)) return v->milliseconds;
  if (const auto* v = std::get_if<TMVRDateTimeStamp>(&value)) return v->Time;
  if (const auto* v = std::get_if<double>(&value)) return TimeToMilliseconds(*v);
  if (IsText(value)) {
    const std::string text = ToText(value, from, to);
    // A hyphen shows that the text has a date part, and then only the time half of the parsed
    // stamp is kept.
    return text.find('-') == std::string::npos ? ParseIsoTime(text) : ParseIsoDateTime(text).Time;
  }
  RaiseNotSupported(from, to);
}

template <typename T>
T RangeChecked(std::int64_t v, B to) {
  // std::in_range compares the true values whatever the signedness, so -1 for CARDINAL raises
  // instead of wrapping to 4294967295.
  if (!std::in_range<T>(v)) RaiseOutOfRange(std::to_string(v), to);
  return static_cast<T>(v);
}

// A finite double that rounds beyond the largest single would become an
// infinity; 2^128 - 2^103 is the first value that rounds there.
float CheckedSingle(double v) {
  constexpr double kSingleOverflow = 340282356779733661637539395458142568448.0;
  // The bound itself is refused because it lies halfway between the largest single and 2^128, and
  // the tie rounds up. A source that is already infinite or NaN passes unchanged.
  if (std::isfinite(v) && std::fabs(v) >= kSingleOverflow) RaiseOutOfRange(DoubleToText(v), B::kSingle);
  return static_cast<float>(v);
}

// --- encoding the target ---

class Encoder {
 public:
  explicit Encoder(EngineBuffer& out) : out_(out) {}

  template <typename T>
  void Fixed(T value) {
    // The argument's C++ type sets the stored width, so callers must pass exactly the target's
    // type; this is why the LOGICAL case casts to int16.
    out_ = EngineBuffer(sizeof(T));
    StoreLE<T>(out_.data(), value);
  }
  void Raw(const void* data, std::size_t size) {
    out_ = EngineBuffer(size);
    std::memcpy(out_.data(), data, size);
  }
  // Content followed by `unit` zero bytes.
  void Terminated(const void* data, std::size_t size, std::size_t unit) {
    out_ = EngineBuffer(size + unit, /*zeroed=*/true);
    // The terminator comes from the zeroed buffer. An empty vector may have a null data pointer,
    // which memcpy must not receive even for zero bytes.
    if (size) std::memcpy(out_.data(), data, size);
  }

 private:
  EngineBuffer& out_;
};

void Encode(const Value& value, B from, B to, EngineBuffer& out) {
  Encoder encoder(out);
  switch (to) {
    case B::kChar:
    case B::kString: {
      const std::string text = ToText(value, from, to);
      // Stored text ends at its first zero, so the bytes 41 00 42 become "A" and a terminator.
      return encoder.Terminated(text.data(), strnlen(text.data(), text.size()), 1);
    }
    case B::kWideChar:
    case B::kWideString:
    case B::kWideMemo: {
      const std::u16string* wide = std::get_if<std::u16string>(&value);
      // UTF-16 sources are taken directly. Sent through ToText they would have to fit Latin-1, and
      // U+20AC would raise on the way from WIDECHAR to WIDESTRING.
      const std::u16string text = wide ? *wide : Widen(ToText(value, from, to));
      const std::size_t length = std::u16string_view(text.c_str()).size();  // up to an embedded zero
      std::vector<std::uint8_t> bytes(length * 2);
      for (std::size_t i = 0; i < length; ++i) StoreLE<char16_t>(bytes.data() + 2 * i, text[i]);
      return encoder.Terminated(bytes.data(), bytes.size(), 2);
    }
    case B::kShortInt:
      return encoder.Fixed(RangeChecked<std::int8_t>(ToInteger(value, from, to), to));
    case B::kSmallInt:
      return encoder.Fixed(RangeChecked<std::int16_t>(ToInteger(value, from, to), to));
    case B::kInteger:
      return encoder.Fixed(RangeChecked<std::int32_t>(ToInteger(value, from, to), to));
    case B::kLargeInt:
      return encoder.Fixed(ToInteger(value, from, to));
    case B::kByte:
      return encoder.Fixed(RangeChecked<std::uint8_t>(ToInteger(value, from, to), to));
    case B::kWord:
      return encoder.Fixed(RangeChecked<std::uint16_t>(ToInteger(value, from, to), to));
    case B::kCardinal:
      return encoder.Fixed(RangeChecked<std::uint32_t>(ToInteger(value, from, to), to));
    case B::kSingle:
      return encoder.Fixed(CheckedSingle(ToDouble(value, from, to)));
    case B::kFloat:
    case B::kCurrency:
      return encoder.Fixed(ToDouble(value, from, to));
    case B::kExtended: {
      const TExtendedBytes raw = DoubleToExtended(ToDouble(value, from, to));
      return encoder.Raw(raw.data(), raw.size());
    }
    case B::kLogical:
      return encoder.Fixed(static_cast<std::int16_t>(ToLogical(value, from, to) ? 1 : 0));
    case B::kDate:
      return encoder.Fixed(ToDayNumber(value, from, to));
    case B::kTime:
      return encoder.Fixed(ToMilliseconds(value, from, to));
    case B::kDateTime: {
      const TMVRDateTimeStamp stamp = ToStamp(value, from, to);
      std::uint8_t bytes[8];
      StoreLE<std::int32_t>(bytes, stamp.Date);
      StoreLE<std::int32_t>(bytes + 4, stamp.Time);
      return encoder.Raw(bytes, sizeof(bytes));
    }
    case B::kBlob:
    case B::kMemo:
    case B::kBytes:
    case B::kVarBytes: {
      // The full length is written here, so inner zeros survive between the byte types. UTF-16
      // text is not accepted as a source.
      if (const auto* bytes = std::get_if<Bytes>(&value)) {
        return encoder.Terminated(bytes->data.data(), bytes->data.size(), 1);
      }
      if (const auto* text = std::get_if<std::string>(&value)) {
        return encoder.Terminated(text->data(), text->size(), 1);
      }
      RaiseNotSupported(from, to);
    }
    case B::kUnknown:
      break;
  }
  RaiseNotSupported(from, to);
}

bool IsKnown(B type) { return static_cast<std::uint8_t>(type) >= 1 && static_cast<std::uint8_t>(type) <= 24; }

}  // namespace

void ConvertValue(B from, std::span<const std::uint8_t> source, B to, EngineBuffer& out) {
  // Tested before the equal-type shortcut, so a code outside 1..24 raises even when both types
  // match.
  if (!IsKnown(from) || !IsKnown(to)) RaiseNotSupported(from, to);
  // Copies without decoding, so neither the size nor the content is checked. The old buffer of
  // `out` is released first, so `source` must not point into it. An empty source leaves `out`
  // empty.
  if (from == to) {
    out.Reset();
    if (!source.empty()) {
      out = EngineBuffer(source.size());
      std::memcpy(out.data(), source.data(), source.size());
    }
    return;
  }
  // Encoding into a local buffer leaves `out` as it was when the conversion raises.
  EngineBuffer converted;
  Encode(Decode(from, source), from, to, converted);
  out = std::move(converted);
}

}  // namespace mvr
