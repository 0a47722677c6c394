/*
 * Turns filter literals into values matched to a table field, then orders record fields against
 * those values or writes them into a record buffer. ToFieldValue checks the literal against the
 * field's base type once and sets the value's kind; CompareFieldWithValue and WriteFieldValue then
 * switch on that kind. A value must therefore be used with the field it was made for, since
 * neither of them checks the pairing. Slots are read and written at the field's MemoryOffset,
 * while NULL lives in the record's flag bytes and not in the slot.
 */
#include "engine/core/filter/field_value.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/core/code_page.h"
#include "engine/core/field_manager.h"
#include "engine/core/filter/filter_syntax_error.h"
#include "engine/core/metadata/type_support.h"
#include "engine/types/data_types.h"
#include "engine/types/date_time.h"
#include "platform/display_text.h"

namespace mvr {
namespace {

using B = TMVRBaseDataType;
using Kind = TMVRFieldValue::Kind;

B BaseOf(const TMVRFieldDef& field) { return static_cast<B>(field.BaseFieldType); }

// ReadInteger and WriteInteger handle kCardinal in their default case, so a type added here needs
// its own case in both or it is treated as an unsigned 32-bit slot.
bool IsIntegerType(B type) {
  return type == B::kShortInt || type == B::kSmallInt || type == B::kInteger || type == B::kLargeInt ||
         type == B::kByte || type == B::kWord || type == B::kCardinal;
}
// kFloat and kCurrency are both handled as an 8-byte double, the default case of ReadReal and
// WriteReal.
bool IsRealType(B type) {
  return type == B::kSingle || type == B::kFloat || type == B::kExtended || type == B::kCurrency;
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Two numbers of which neither is below the other are equal (as index keys
// order them).
int OrderReal(double a, double b) { return a < b ? -1 : (b < a ? 1 : 0); }

// UTF-8 into code points; a malformed sequence (also an overlong form or a
// surrogate) is an error at `position`.
std::u32string DecodeUtf8(std::string_view text, std::int32_t position) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    // `i` is a byte index into the text, while `position` is where the literal stands in the
    // filter, so the error points at the literal and not at the bad byte.
    const std::optional<platform::Utf8Char> c = platform::DecodeUtf8At(text, i);
    if (!c) throw EMVRFilterSyntaxError(position, "text is not UTF-8");
    out += c->code_point;
    i += c->length;
  }
  return out;
}

std::u16string ToUtf16(std::string_view utf8, std::int32_t position) {
  std::u16string out;
  for (char32_t c : DecodeUtf8(utf8, position)) {
    // A code point above 0xFFFF becomes a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
    // upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00. Such a character takes
    // two units of a wide field's size.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Being noreturn lets ParseTemporal end its catch block with this call and return no value.
[[noreturn]] void Refuse(const TMVRFieldDef& field, const TMVRFilterLiteral& literal,
                         std::string_view wanted) {
  throw EMVRFilterSyntaxError(literal.position, "field '" + field.Name() + "' takes " + std::string(wanted));
}

std::string TextOf(const TMVRFieldDef& field, const TMVRFilterLiteral& literal, std::string_view form) {
  if (literal.kind != TMVRFilterLiteral::Kind::kText) Refuse(field, literal, form);
  return literal.text;
}

// Replaces any EMVRException of the parser with a syntax error that names the expected form and
// points at the literal. A literal that is not text is refused by TextOf before the parser runs.
template <typename Parse>
std::int64_t ParseTemporal(const TMVRFieldDef& field, const TMVRFilterLiteral& literal, std::string_view form,
                           Parse&& parse) {
  const std::string text = TextOf(field, literal, form);
  try {
    return parse(text);
  } catch (const EMVRException&) {
    Refuse(field, literal, form);
  }
}

// Signed types are sign-extended and the others zero-extended, so one int64 holds every integer
// field's value. The byte 0xFF reads as -1 from a SHORTINT and as 255 from a BYTE.
std::int64_t ReadInteger(B type, const std::uint8_t* slot) {
  switch (type) {
    case B::kShortInt:
      return static_cast<std::int8_t>(slot[0]);
    case B::kSmallInt:
      return LoadLE<std::int16_t>(slot);
    case B::kInteger:
      return LoadLE<std::int32_t>(slot);
    case B::kLargeInt:
      return LoadLE<std::int64_t>(slot);
    case B::kByte:
      return slot[0];
    case B::kWord:
      return LoadLE<std::uint16_t>(slot);
    default:
      return LoadLE<std::uint32_t>(slot);
  }
}

double ReadReal(B type, const std::uint8_t* slot) {
  if (type == B::kSingle) return LoadLE<float>(slot);
  if (type == B::kExtended) return table_types::ExtendedToDouble(slot);
  return LoadLE<double>(slot);
}

int CompareNumber(B type, const std::uint8_t* slot, const TMVRFieldValue& value) {
  if (IsIntegerType(type)) {
    const std::int64_t stored = ReadInteger(type, slot);
    if (value.kind == Kind::kInteger) return Order(stored, value.integer);
    return OrderReal(static_cast<double>(stored), value.real);
  }
  const double stored = ReadReal(type, slot);
  return OrderReal(stored, value.kind == Kind::kInteger ? static_cast<double>(value.integer) : value.real);
}

// Both bounds are inclusive. They are int64 so that the unsigned 32-bit maximum fits beside the
// negative lower bounds.
void RequireRange(const TMVRFieldDef& field, std::int64_t value, std::int64_t low, std::int64_t high,
                  std::int32_t position) {
  if (value < low || value > high) {
    throw EMVRFilterSyntaxError(position, "value out of the range of field '" + field.Name() + "'");
  }
}

void WriteInteger(const TMVRFieldDef& field, std::uint8_t* slot, const TMVRFieldValue& value,
                  std::int32_t position) {
  std::int64_t v = value.integer;
  if (value.kind == Kind::kReal) {
    // A real is accepted only when it is whole: 5.0 is stored as 5 and 5.5 is refused. NaN fails
    // the equality and infinity fails the limit. The limit lies just below 2^63 (about 9.223e18)
    // and must be tested before the cast, which is undefined for a value outside int64.
    if (!(std::trunc(value.real) == value.real) || std::fabs(value.real) > 9.2e18) {
      throw EMVRFilterSyntaxError(position, "field '" + field.Name() + "' takes an integer");
    }
    v = static_cast<std::int64_t>(value.real);
  }
  // Each range check comes before its store, so a refused value leaves the slot unchanged. 200 is
  // refused for a SHORTINT, whose highest value is 127, but is stored as 0xC8 in a BYTE.
  switch (BaseOf(field)) {
    case B::kShortInt:
      RequireRange(field, v, INT8_MIN, INT8_MAX, position);
      slot[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
      return;
    case B::kSmallInt:
      RequireRange(field, v, INT16_MIN, INT16_MAX, position);
      StoreLE<std::int16_t>(slot, static_cast<std::int16_t>(v));
      return;
    case B::kInteger:
      RequireRange(field, v, INT32_MIN, INT32_MAX, position);
      StoreLE<std::int32_t>(slot, static_cast<std::int32_t>(v));
      return;
    case B::kLargeInt:
      StoreLE<std::int64_t>(slot, v);
      return;
    case B::kByte:
      RequireRange(field, v, 0, UINT8_MAX, position);
      slot[0] = static_cast<std::uint8_t>(v);
      return;
    case B::kWord:
      RequireRange(field, v, 0, UINT16_MAX, position);
      StoreLE<std::uint16_t>(slot, static_cast<std::uint16_t>(v));
      return;
    default:
      RequireRange(field, v, 0, UINT32_MAX, position);
      StoreLE<std::uint32_t>(slot, static_cast<std::uint32_t>(v));
      return;
  }
}

// An integer literal is accepted for a real field and converted here, so 5 is stored as 5.0.
void WriteReal(const TMVRFieldDef& field, std::uint8_t* slot, const TMVRFieldValue& value) {
  const double v = value.kind == Kind::kInteger ? static_cast<double>(value.integer) : value.real;
  switch (BaseOf(field)) {
    case B::kSingle:
      StoreLE<float>(slot, static_cast<float>(v));
      return;
    case B::kExtended:
      table_types::DoubleToExtended(v, slot);
      return;
    default:
      StoreLE<double>(slot, v);
      return;
  }
}

}  // namespace

std::string EncodeLatin1(std::string_view utf8, std::int32_t position) {
  std::string out;
  for (char32_t c : DecodeUtf8(utf8, position)) {
    // ISO-8859-1 bytes equal the first 256 code points, so the cast alone encodes: U+00E9 becomes
    // the byte 0xE9, while U+20AC is refused.
    if (c > 0xFF) throw EMVRFilterSyntaxError(position, "text has a character outside ISO-8859-1");
    out += static_cast<char>(c);
  }
  return out;
}

TMVRNarrowTextEncoder CodePageEncoder(const TMVRCodePage& code_page) {
  return [page = &code_page](std::string_view utf8, std::int32_t position) {
    std::optional<std::string> stored = page->Encode(utf8);
    if (!stored) throw EMVRFilterSyntaxError(position, "text has a character the encoding cannot hold");
    return std::move(*stored);
  };
}

bool IsTextField(const TMVRFieldDef& field) {
  const B type = BaseOf(field);
  return type == B::kChar || type == B::kString || type == B::kWideChar || type == B::kWideString;
}

// The types accepted here are the ones ToFieldValue has a branch for; keep the two in step, or a
// field reported as comparable will refuse every literal but NULL.
bool IsComparableField(const TMVRFieldDef& field) {
  const B type = BaseOf(field);
  return IsTextField(field) || IsIntegerType(type) || IsRealType(type) || type == B::kDate ||
         type == B::kTime || type == B::kDateTime || type == B::kLogical;
}

TMVRFieldValue ToFieldValue(const TMVRFieldDef& field, const TMVRFilterLiteral& literal,
                            const TMVRNarrowTextEncoder& encode) {
  TMVRFieldValue value;
  // NULL returns before any type check, which lets it pass even for fields that refuse every other
  // literal.
  if (literal.kind == TMVRFilterLiteral::Kind::kNull) return value;
  const B type = BaseOf(field);
  if (type == B::kChar || type == B::kString) {
    value.kind = Kind::kNarrowText;
    value.narrow = encode(TextOf(field, literal, "'text'"), literal.position);
  } else if (type == B::kWideChar || type == B::kWideString) {
    value.kind = Kind::kWideText;
    value.wide = ToUtf16(TextOf(field, literal, "'text'"), literal.position);
  } else if (IsIntegerType(type) || IsRealType(type)) {
    if (!literal.IsNumber()) Refuse(field, literal, "a number");
    // The kind follows the literal, not the field, so an INTEGER field can hold a kReal value for
    // comparison. CompareNumber and WriteInteger handle that mix.
    value.kind = literal.kind == TMVRFilterLiteral::Kind::kInteger ? Kind::kInteger : Kind::kReal;
    value.integer = literal.integer;
    value.real = literal.real;
  } else if (type == B::kLogical) {
    if (literal.kind != TMVRFilterLiteral::Kind::kBoolean) Refuse(field, literal, "TRUE or FALSE");
    value.kind = Kind::kBoolean;
    value.boolean = literal.boolean;
  } else if (type == B::kDate) {
    value.kind = Kind::kDate;
    value.integer = ParseTemporal(field, literal, "a date 'YYYY-MM-DD'",
                                  [](const std::string& t) { return ParseIsoDate(t); });
  } else if (type == B::kTime) {
    value.kind = Kind::kTime;
    value.integer = ParseTemporal(field, literal, "a time 'hh:mm:ss[.zzz]'",
                                  [](const std::string& t) { return ParseIsoTime(t); });
  } else if (type == B::kDateTime) {
    value.kind = Kind::kDateTime;
    TMVRDateTimeStamp stamp;
    // A date and time does not fit the single int64 ParseTemporal returns, so the lambda leaves
    // its result in `stamp` and the returned 0 is ignored.
    ParseTemporal(field, literal, "a date and time 'YYYY-MM-DD hh:mm:ss[.zzz]'", [&](const std::string& t) {
      stamp = ParseIsoDateTime(t);
      return 0;
    });
    value.integer = stamp.Date;
    value.time = stamp.Time;
  } else {
    throw EMVRFilterSyntaxError(literal.position,
                                "field '" + field.Name() + "' is compared with nothing but NULL");
  }
  return value;
}

// The view points into the record buffer, so it must not outlive the buffer or a change to the
// field. The length is capped at MemoryDataSize, so a slot with no terminator ends at its own
// edge.
std::string_view NarrowTextOf(const TMVRFieldDef& field, std::span<const std::uint8_t> record) {
  const auto* text = reinterpret_cast<const char*>(record.data() + field.MemoryOffset);
  return std::string_view(text, strnlen(text, static_cast<std::size_t>(field.MemoryDataSize)));
}

std::u16string WideTextOf(const TMVRFieldDef& field, std::span<const std::uint8_t> record) {
  std::u16string text;
  const std::uint8_t* slot = record.data() + field.MemoryOffset;
  // Stopping at i + 1 keeps the two-byte load inside the slot when the size is odd.
  for (std::int32_t i = 0; i + 1 < field.MemoryDataSize; i += 2) {
    const auto unit = static_cast<char16_t>(LoadLE<std::uint16_t>(slot + i));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

std::optional<int> CompareFieldWithValue(const TMVRFieldDef& field, std::int32_t field_no,
                                         std::span<const std::uint8_t> record, const TMVRFieldValue& value,
                                         const TMVRTextCollation& collation) {
  if (TMVRBaseFieldManager::IsNull(record, field_no) || value.kind == Kind::kNull) return std::nullopt;
  const std::uint8_t* slot = record.data() + field.MemoryOffset;
  switch (value.kind) {
    case Kind::kNarrowText:
      return collation.CompareNarrow(NarrowTextOf(field, record), value.narrow, false);
    case Kind::kWideText:
      return collation.CompareWide(WideTextOf(field, record), value.wide, false);
    case Kind::kInteger:
    case Kind::kReal:
      return CompareNumber(BaseOf(field), slot, value);
    case Kind::kBoolean:
      // Any nonzero stored word counts as true, and false orders below true.
      return Order(LoadLE<std::uint16_t>(slot) != 0, value.boolean);
    case Kind::kDate:
    case Kind::kTime:
      return Order<std::int64_t>(LoadLE<std::int32_t>(slot), value.integer);
    case Kind::kDateTime: {
      // The date occupies the first four bytes and the time the next four. The time decides only
      // between equal dates: the same date with stored time 100 against 200 gives -1.
      const int by_date = Order<std::int64_t>(LoadLE<std::int32_t>(slot), value.integer);
      return by_date != 0 ? by_date : Order(LoadLE<std::int32_t>(slot + 4), value.time);
    }
    case Kind::kNull:
      break;
  }
  return std::nullopt;
}

// The null flag is cleared last, after the slot has been written, so a value refused with an
// exception leaves the field's old flag and bytes in place.
void WriteFieldValue(const TMVRFieldDef& field, std::int32_t field_no, std::span<std::uint8_t> record,
                     const TMVRFieldValue& value, std::int32_t position) {
  if (value.kind == Kind::kNull) {
    TMVRBaseFieldManager::SetNull(record, field_no, true);
    return;
  }
  std::uint8_t* slot = record.data() + field.MemoryOffset;
  const auto size = static_cast<std::size_t>(field.MemoryDataSize);
  switch (value.kind) {
    case Kind::kNarrowText:
      // One byte is kept for the terminator: a slot of 11 bytes takes at most 10. An embedded zero
      // is refused too, since NarrowTextOf would stop there and read back a shorter text.
      if (value.narrow.size() + 1 > size || value.narrow.find('\0') != std::string::npos) {
        throw EMVRFilterSyntaxError(position, "text longer than field '" + field.Name() + "'");
      }
      std::memset(slot, 0, size);
      std::memcpy(slot, value.narrow.data(), value.narrow.size());
      break;
    case Kind::kWideText:
      // Sizes are in bytes and units take two, so a 22-byte slot holds 10 units and the
      // terminator.
      if ((value.wide.size() + 1) * 2 > size || value.wide.find(u'\0') != std::u16string::npos) {
        throw EMVRFilterSyntaxError(position, "text longer than field '" + field.Name() + "'");
      }
      std::memset(slot, 0, size);
      for (std::size_t i = 0; i < value.wide.size(); ++i) {
        StoreLE<std::uint16_t>(slot + 2 * i, static_cast<std::uint16_t>(value.wide[i]));
      }
      break;
    case Kind::kInteger:
    case Kind::kReal:
      if (IsIntegerType(BaseOf(field))) {
        WriteInteger(field, slot, value, position);
      } else {
        WriteReal(field, slot, value);
      }
      break;
    case Kind::kBoolean:
      StoreLE<std::uint16_t>(slot, value.boolean ? 1 : 0);
      break;
    case Kind::kDate:
    case Kind::kTime:
      StoreLE<std::int32_t>(slot, static_cast<std::int32_t>(value.integer));
      break;
    case Kind::kDateTime:
      StoreLE<std::int32_t>(slot, static_cast<std::int32_t>(value.integer));
      StoreLE<std::int32_t>(slot + 4, value.time);
      break;
    case Kind::kNull:
      break;
  }
  TMVRBaseFieldManager::SetNull(record, field_no, false);
}

}  // namespace mvr
