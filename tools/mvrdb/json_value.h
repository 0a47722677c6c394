// JSON text of table values for mvrdb: strings, numbers and the stored value
// of each field base type, as `mvrdb dump` and `mvrdb schema --json` print them.
//
// | Base type                     | JSON                                         |
// |-------------------------------|----------------------------------------------|
// | SHORTINT..CARDINAL, LARGEINT  | exact integer                                |
// | SINGLE, FLOAT, EXTENDED,      | number: the value as a double (EXTENDED      |
// | CURRENCY                      | rounded to nearest), shortest text that reads |
// |                               | back to the same double; "NaN", "Infinity",  |
// |                               | "-Infinity" as strings                       |
// | LOGICAL                       | true / false (int16, 0 = false)              |
// | CHAR, STRING                  | string, bytes up to the first 0, decoded     |
// | WIDECHAR, WIDESTRING          | string, UTF-16 units up to the first 0       |
// | DATE                          | "YYYY-MM-DD"                                 |
// | TIME                          | "HH:MM:SS.mmm"                               |
// | DATETIME                      | "YYYY-MM-DD HH:MM:SS.mmm"                    |
// | BYTES, VARBYTES               | lower-case hex of the slot but its last byte |
//
// A slot of n bytes holds a BYTES or VARBYTES value of n - 1 bytes and one
// closing byte; VARBYTES records no length of its own, so all n - 1 bytes
// are shown. Dates beyond year 9999 print with more digits and years before
// 0 as "-YYYY" (astronomical numbering: year 0 is 1 BC); times outside one day print with more hours or a
// leading "-".
//
// Functions are pure; a SingleByteDecoder is not thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mvrdb {

// Converts text in one single-byte (or multi-byte) encoding to UTF-8 with
// iconv. Bytes the encoding does not define become U+FFFD.
class SingleByteDecoder {
 public:
  // Raises UsageError when iconv does not know `encoding`.
  explicit SingleByteDecoder(const std::string& encoding);
  ~SingleByteDecoder();
  SingleByteDecoder(const SingleByteDecoder&) = delete;
  SingleByteDecoder& operator=(const SingleByteDecoder&) = delete;

  std::string ToUtf8(std::string_view bytes) const;

 private:
  void* handle_;
};

// A JSON string literal of UTF-8 text (quotes, backslash and control
// characters escaped; other characters kept).
std::string JsonString(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// The JSON form of a double as described above.
std::string JsonDouble(double value);
// Lower-case hex of the bytes.
std::string HexBytes(std::span<const std::uint8_t> bytes);

std::string FormatDate(std::int32_t day_number);
std::string FormatTime(std::int32_t milliseconds);

// The JSON text of one value of base type `base` whose stored bytes are
// `bytes` (a record-buffer slot or a variant's bytes). BLOB base types and
// unknown ids raise EMVRException kConversionNotSupported; fixed-size values
// with too few bytes raise kVariantSizeMismatch.
std::string JsonValue(std::uint8_t base, std::span<const std::uint8_t> bytes,
                      const SingleByteDecoder& decoder);

}  // namespace mvrdb
