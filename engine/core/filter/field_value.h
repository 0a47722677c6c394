// TMVRFieldValue: a filter literal made fit for one field of a table: the
// number, text, date or truth value in the form that field compares with.
// Made once per comparison when an expression is bound to the table, so
// that testing a record converts nothing.
//
// Type rules: text fields take 'text' (8-bit fields in the table's encoding,
// wide fields as UTF-16); number fields take numbers, compared across the
// integer and floating types; DATE, TIME and DATETIME take their dump text
// forms ('2024-01-31', '12:30:00.250', '2024-01-31 12:30:00'); LOGICAL
// takes TRUE and FALSE. NULL fits every field. BLOB, BYTES and VARBYTES
// fields only test for NULL.
//
// Plain values and pure functions.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/filter/filter_literal.h"
#include "engine/core/index/text_collation.h"
#include "engine/core/metadata/field_def.h"

namespace mvr {

class TMVRCodePage;

// UTF-8 text into the stored form of 8-bit text fields; raises
// EMVRFilterSyntaxError (`position`) for a character that has none.
using TMVRNarrowTextEncoder = std::function<std::string(std::string_view utf8, std::int32_t position)>;
// The encoder for ISO-8859-1, the default code page of stored text.
std::string EncodeLatin1(std::string_view utf8, std::int32_t position);
// The encoder for `code_page` (TMVRCodePage::Encode): text that is not UTF-8
// or holds a character the code page cannot hold raises at `position`.
// `code_page` must outlive the encoder (TMVRCodePage::ForName's do).
TMVRNarrowTextEncoder CodePageEncoder(const TMVRCodePage& code_page);

struct TMVRFieldValue {
  enum class Kind { kNull, kInteger, kReal, kNarrowText, kWideText, kBoolean, kDate, kTime, kDateTime };

  Kind kind = Kind::kNull;
  std::int64_t integer = 0;  // kInteger; kDate, kTime: the stored int32; kDateTime: the date
  std::int32_t time = 0;     // kDateTime: the time
  double real = 0;
  bool boolean = false;
  std::string narrow;
  std::u16string wide;
};

// Whether the field has a base type that compares with values (not BLOB,
// BYTES or VARBYTES).
bool IsComparableField(const TMVRFieldDef& field);
bool IsTextField(const TMVRFieldDef& field);

// The literal for the field; one that does not fit raises
// EMVRFilterSyntaxError at the literal's position.
TMVRFieldValue ToFieldValue(const TMVRFieldDef& field, const TMVRFilterLiteral& literal,
                            const TMVRNarrowTextEncoder& encode);

// The field `field_no` of `record` against a non-NULL value: below, equal or
// above 0; none when the field is NULL. Text orders by the collation.
std::optional<int> CompareFieldWithValue(const TMVRFieldDef& field, std::int32_t field_no,
                                         std::span<const std::uint8_t> record, const TMVRFieldValue& value,
                                         const TMVRTextCollation& collation);

// Writes the value into the field (kNull: the field becomes NULL). A value
// beyond the field's range or size raises EMVRFilterSyntaxError at
// `position`.
void WriteFieldValue(const TMVRFieldDef& field, std::int32_t field_no, std::span<std::uint8_t> record,
                     const TMVRFieldValue& value, std::int32_t position);

// The text of a text field (up to its first zero character).
std::string_view NarrowTextOf(const TMVRFieldDef& field, std::span<const std::uint8_t> record);
std::u16string WideTextOf(const TMVRFieldDef& field, std::span<const std::uint8_t> record);

}  // namespace mvr
