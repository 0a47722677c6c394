/*
 * Turns the stored bytes of a field value into JSON text. JsonValue picks the conversion by base
 * type: it checks the length, loads numbers as little-endian, and passes the result to the
 * formatter for text, numbers, dates or hex. Character data is first cut at its terminator and
 * converted to UTF-8, by SingleByteDecoder for byte strings and by Utf16ToUtf8 for wide ones, and
 * only then escaped. The decoder owns an iconv handle whose conversion state is reset at the start
 * of each call.
 */
#include "tools/mvrdb/json_value.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/types/data_types.h"
#include "engine/types/date_time.h"
#include "engine/types/extended_float.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

using B = mvr::TMVRBaseDataType;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Writes one code point in one to four bytes: U+20AC becomes E2 82 AC. Surrogates are not checked
// here; Utf16ToUtf8 combines or replaces them before it calls.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Only too few bytes are an error. A longer slot passes, and the fixed-size readers ignore what
// follows the value.
void Require(std::span<const std::uint8_t> bytes, std::size_t width, B base) {
  if (bytes.size() < width) {
    throw mvr::EMVRException(
        mvr::project_errors::kVariantSizeMismatch, "Data size %d does not match data type '%s'",
        {static_cast<std::int32_t>(bytes.size()), std::string(mvr::BaseDataTypeName(base))});
  }
}

// The length check must come before the load, which reads sizeof(T) bytes whatever the span holds.
template <typename T>
T Fixed(std::span<const std::uint8_t> bytes, B base) {
  Require(bytes, sizeof(T), base);
  return mvr::LoadLE<T>(bytes.data());
}

// A value that fills its slot has no zero byte, so the whole slot is then the text. The result is
// a view into the caller's bytes and must not outlive them.
std::string_view TerminatedText(std::span<const std::uint8_t> bytes) {
  const auto* begin = reinterpret_cast<const char*>(bytes.data());
  const void* zero = std::memchr(begin, 0, bytes.size());
  return {begin, zero ? static_cast<const char*>(zero) - begin : bytes.size()};
}

// The bound i + 1 leaves out an odd last byte: five bytes give at most two units.
std::u16string TerminatedWideText(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char16_t unit = mvr::LoadLE<std::uint16_t>(bytes.data() + i);
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

// Adds quotes without escaping, so it suits only text that cannot hold quotes, backslashes or
// control characters, as the dates, times and hex passed to it here.
std::string Quoted(const std::string& text) { return '"' + text + '"'; }

}  // namespace

SingleByteDecoder::SingleByteDecoder(const std::string& encoding) {
  iconv_t handle = iconv_open("UTF-8", encoding.c_str());
  // iconv_open signals failure with the value -1, not with null. The throw leaves the constructor,
  // so the destructor never closes that invalid handle.
  if (handle == reinterpret_cast<iconv_t>(-1)) {
    throw UsageError("unknown text encoding '" + encoding + "'");
  }
  handle_ = handle;
}

SingleByteDecoder::~SingleByteDecoder() { iconv_close(static_cast<iconv_t>(handle_)); }

// Each pass of the loop converts as much as fits in the buffer. iconv itself advances the input
// pointer and count, so the next pass goes on where the last one stopped.
std::string SingleByteDecoder::ToUtf8(std::string_view bytes) const {
  iconv_t handle = static_cast<iconv_t>(handle_);
  iconv(handle, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
  std::string out;
  char buffer[1024];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* target = buffer;
    std::size_t target_left = sizeof buffer;
    std::size_t result = iconv(handle, &in, &in_left, &target, &target_left);
    // The output is kept before the result is looked at, because iconv may have converted good
    // characters before it stopped on an error.
    out.append(buffer, static_cast<std::size_t>(target - buffer));
    if (result != static_cast<std::size_t>(-1)) continue;
    // A full buffer is not bad input: the next pass starts with an empty buffer and no input byte
    // is skipped.
    if (errno == E2BIG) continue;
    // An undefined byte, or a sequence cut off at the end: one replacement
    // character, then on with the next byte.
    out += kReplacement;
    ++in;
    --in_left;
    // The failed sequence may have left a shift state behind, so the next byte starts from the
    // initial one.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
  // A call without input makes iconv write out whatever it still holds back for a stateful
  // encoding; without it the end of the text could be lost.
  char* target = buffer;
  std::size_t target_left = sizeof buffer;
  iconv(handle, nullptr, nullptr, &target, &target_left);
  out.append(buffer, static_cast<std::size_t>(target - buffer));
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out += '"';
  for (char ch : utf8) {
    // As an unsigned value a UTF-8 byte of 0x80 or more is not below 0x20, so it is copied. A
    // signed char would be negative and be taken for a control character.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
      // step of i then passes over the second half.
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      out += kReplacement;
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string JsonDouble(double value) {
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

// Year -5 prints as -0005 and year 0 as 0000. The year is widened before it is negated, since the
// lowest 32-bit value has no positive counterpart in 32 bits.
std::string FormatDate(std::int32_t day_number) {
  std::int32_t year = 0, month = 0, day = 0;
  mvr::CivilOfDayNumber(day_number, year, month, day);
  char buffer[32];
  if (year < 0) {
    std::snprintf(buffer, sizeof buffer, "-%04lld-%02d-%02d", -static_cast<long long>(year), month, day);
  } else {
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
  }
  return buffer;
}

// Hours are not wrapped at 24, so 90061001 gives 25:01:01.001, and -1500 gives -00:00:01.500. The
// 64-bit copy lets the lowest 32-bit value be negated.
std::string FormatTime(std::int32_t milliseconds) {
  std::int64_t ms = milliseconds;
  const char* sign = ms < 0 ? "-" : "";
  if (ms < 0) ms = -ms;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02lld.%03lld", sign,
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return buffer;
}

// The result is a complete JSON value, with its quotes where it is a string, so a caller can write
// it as it stands. Null is not handled here: the bytes are always taken as a value.
std::string JsonValue(std::uint8_t base_id, std::span<const std::uint8_t> bytes,
                      const SingleByteDecoder& decoder) {
  const B base = static_cast<B>(base_id);
  switch (base) {
    case B::kChar:
    case B::kString:
      return JsonString(decoder.ToUtf8(TerminatedText(bytes)));
    case B::kWideChar:
    case B::kWideString:
      return JsonString(Utf16ToUtf8(TerminatedWideText(bytes)));
    case B::kShortInt:
      return std::to_string(Fixed<std::int8_t>(bytes, base));
    case B::kSmallInt:
      return std::to_string(Fixed<std::int16_t>(bytes, base));
    case B::kInteger:
      return std::to_string(Fixed<std::int32_t>(bytes, base));
    case B::kLargeInt:
      return std::to_string(Fixed<std::int64_t>(bytes, base));
    case B::kByte:
      return std::to_string(Fixed<std::uint8_t>(bytes, base));
    case B::kWord:
      return std::to_string(Fixed<std::uint16_t>(bytes, base));
    case B::kCardinal:
      return std::to_string(Fixed<std::uint32_t>(bytes, base));
    case B::kSingle: {
      float value;
      const std::uint32_t bits = Fixed<std::uint32_t>(bytes, base);
      std::memcpy(&value, &bits, sizeof value);
      // The shortest text is chosen for the double, not for the float, so a stored 0.1 prints as
      // 0.10000000149011612.
      return JsonDouble(static_cast<double>(value));
    }
    case B::kFloat:
    case B::kCurrency: {
      double value;
      const std::uint64_t bits = Fixed<std::uint64_t>(bytes, base);
      std::memcpy(&value, &bits, sizeof value);
      return JsonDouble(value);
    }
    case B::kExtended: {
      Require(bytes, 10, base);
      mvr::TExtendedBytes extended;
      std::memcpy(extended.data(), bytes.data(), extended.size());
      return JsonDouble(mvr::ExtendedToDouble(extended));
    }
    case B::kLogical:
      // Any nonzero value is true, so 1 and -1 print alike.
      return Fixed<std::int16_t>(bytes, base) != 0 ? "true" : "false";
    case B::kDate:
      return Quoted(FormatDate(Fixed<std::int32_t>(bytes, base)));
    case B::kTime:
      return Quoted(FormatTime(Fixed<std::int32_t>(bytes, base)));
    case B::kDateTime: {
      // One check covers both halves: the day number in the first four bytes and the milliseconds
      // in the next four.
      Require(bytes, 8, base);
      return Quoted(FormatDate(mvr::LoadLE<std::int32_t>(bytes.data())) + " " +
                    FormatTime(mvr::LoadLE<std::int32_t>(bytes.data() + 4)));
    }
    case B::kBytes:
    case B::kVarBytes:
      // The closing byte is dropped, so 01 02 00 prints as "0102". An empty span is passed on as
      // it is, because its size minus one would wrap around.
      return Quoted(HexBytes(bytes.empty() ? bytes : bytes.first(bytes.size() - 1)));
    default:
      break;
  }
  // Types without a case above, BLOBs and unknown IDs among them, end here and raise an error
  // instead of printing a guess.
  throw mvr::EMVRException(mvr::project_errors::kConversionNotSupported,
                           "Cannot convert data type '%s' to '%s'",
                           {std::string(mvr::BaseDataTypeName(base)), "JSON"});
}

}  // namespace mvrdb
