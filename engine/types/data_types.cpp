/*
 * Translates between base types, advanced types, dataset types and type names, and works out how
 * many bytes a value takes. The translations scan SQLFieldTypes and use the first row that
 * matches, so row order decides wherever several rows share a value. The predicates at the end do
 * not use that table but compare numeric type IDs with fixed ranges. CopyValueToNewMemory builds
 * on both the predicates and the size rules to measure a value before copying it.
 */
#include "engine/types/data_types.h"

#include <cstring>
#include <string>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

constexpr std::int32_t kUnknownDataSetTypeCode = 30289;
constexpr std::int32_t kUnknownBaseTypeSizeCode = 30050;
constexpr std::int32_t kCopyValueFailedCode = 30054;
constexpr std::int32_t kUnsupportedDataTypeCode = 30007;

// Returns a pointer into SQLFieldTypes, or null when no row matches; each caller turns null into
// its own default or error.
template <typename Pred>
const TSQLFieldType* FirstRow(Pred pred) {
  for (const TSQLFieldType& row : SQLFieldTypes) {
    if (pred(row)) return &row;
  }
  return nullptr;
}

std::uint8_t Id(TMVRBaseDataType t) { return static_cast<std::uint8_t>(t); }
std::uint8_t Id(TMVRAdvancedDataType t) { return static_cast<std::uint8_t>(t); }

// Both bounds belong to the range.
bool InRange(std::uint8_t id, int low, int high) { return id >= low && id <= high; }

// Changes only a to z and ignores the locale, so type names compare the same on every system.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Only any_case is folded. The first argument must already be in capitals, since a small letter in
// it can never match.
bool EqualsUpper(std::string_view upper, std::string_view any_case) {
  if (upper.size() != any_case.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (upper[i] != AsciiUpper(any_case[i])) return false;
  }
  return true;
}

// Length of a zero-terminated string of `unit`-byte characters within `available`
// bytes, terminator excluded; npos when no terminator fits.
std::size_t BoundedLength(const std::uint8_t* data, std::size_t available, std::size_t unit) {
  // Steps by whole characters, so a single zero byte inside a wide character does not end the
  // string. The bytes 41 00 42 00 00 00 give length 2 with unit 2, but 1 with unit 1. With only 5
  // of them available and unit 2, the terminator no longer fits and the result is npos.
  for (std::size_t i = 0; i + unit <= available; i += unit) {
    bool zero = true;
    for (std::size_t k = 0; k < unit; ++k) zero = zero && data[i + k] == 0;
    if (zero) return i / unit;
  }
  return std::string_view::npos;
}

}  // namespace

TMVRBaseDataType BaseTypeOfAdvanced(TMVRAdvancedDataType advanced) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedType == advanced; });
  return row ? row->BaseType : TMVRBaseDataType::kUnknown;
}

TMVRBaseDataType SupportedBaseTypeOfAdvanced(TMVRAdvancedDataType advanced) {
  const TMVRBaseDataType base = BaseTypeOfAdvanced(advanced);
  // Covers both an advanced type without a row and a row whose base type is itself unknown.
  if (base == TMVRBaseDataType::kUnknown) {
    throw EMVRException(kUnsupportedDataTypeCode, "Unsupported data type '%s'",
                        {AdvancedDataTypeName(advanced)});
  }
  return base;
}

// Not a true inverse of BaseTypeOfAdvanced: where several advanced types share a base type, the
// first row wins, so a round trip can end at a different advanced type.
TMVRAdvancedDataType AdvancedTypeOfBase(TMVRBaseDataType base) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseType == base; });
  return row ? row->AdvancedType : TMVRAdvancedDataType::kUnknown;
}

TMVRAdvancedDataType AdvancedTypeOfDataSetType(platform::TFieldType field_type) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.DataSetType == field_type; });
  // A dataset type without a row is an error here, while DataSetTypeOfAdvanced falls back to
  // ftUnknown in the other direction. The message carries the number, as there is no row to take a
  // name from.
  if (!row) {
    throw EMVRException(kUnknownDataSetTypeCode, "Unknown DataType: '%s'",
                        {std::to_string(static_cast<unsigned>(field_type))});
  }
  return row->AdvancedType;
}

platform::TFieldType DataSetTypeOfAdvanced(TMVRAdvancedDataType advanced) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedType == advanced; });
  return row ? row->DataSetType : platform::TFieldType::ftUnknown;
}

std::string_view AdvancedDataTypeName(TMVRAdvancedDataType advanced) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.AdvancedType == advanced; });
  return row ? row->Name : std::string_view("Unknown");
}

std::string_view BaseDataTypeName(TMVRBaseDataType base) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return r.BaseType == base; });
  return row ? row->Name : std::string_view("Unknown");
}

// Finds a row only if its name is stored in capitals, because EqualsUpper folds just the caller's
// name.
TMVRAdvancedDataType AdvancedTypeOfName(std::string_view name) {
  const TSQLFieldType* row = FirstRow([&](const TSQLFieldType& r) { return EqualsUpper(r.Name, name); });
  return row ? row->AdvancedType : TMVRAdvancedDataType::kUnknown;
}

std::int32_t DataSizeOfBaseType(TMVRBaseDataType base, std::int32_t size) {
  using B = TMVRBaseDataType;
  // The declared size leaves out the terminator, so one unit is added: size 20 gives 21 bytes for
  // kString and (20 + 1) * 2 = 42 for kWideString. Size 0 is allowed. The sum would already
  // overflow at 2147483647, hence the checked helpers. Types of fixed length never come here, so
  // their size argument is ignored, even a negative one.
  auto sized = [&](std::int32_t unit) {
    if (size < 0) {
      throw EMVRException(project_errors::kInvalidDeclaredSize, "Invalid size %d for data type '%s'",
                          {size, BaseDataTypeName(base)});
    }
    return CheckedMul<std::int32_t>(CheckedAdd<std::int32_t>(size, 1, "data size"), unit, "data size");
  };
  switch (base) {
    case B::kChar:
    case B::kString:
    case B::kBytes:
    case B::kVarBytes:
      return sized(1);
    case B::kWideChar:
    case B::kWideString:
      return sized(2);
    case B::kShortInt:
    case B::kByte:
      return 1;
    case B::kSmallInt:
    case B::kWord:
    case B::kLogical:
      return 2;
    case B::kInteger:
    case B::kCardinal:
    case B::kSingle:
    case B::kDate:
    case B::kTime:
      return 4;
    case B::kLargeInt:
    case B::kFloat:
    case B::kDateTime:
    case B::kCurrency:
      return 8;
    case B::kExtended:
    // The BLOB types count as 10 bytes whatever size is passed; the length of the value plays no
    // part.
    case B::kBlob:
    case B::kMemo:
    case B::kWideMemo:
      return 10;
    // Leaves the switch for the throw below, as does a number outside the enumeration. With no
    // default label, a compiler can warn when a new enumerator has no size yet.
    case B::kUnknown:
      break;
  }
  throw EMVRException(kUnknownBaseTypeSizeCode, "Unknown DataType: '%s'", {BaseDataTypeName(base)});
}

void CopyValueToNewMemory(TMVRBaseDataType base, const void* value, std::size_t available,
                          EngineBuffer& out) {
  // Emptied before any check, so the caller never keeps an old value after an error or an
  // unsupported type.
  out.Reset();
  if (!InRange(Id(base), 1, 24)) return;
  const auto* bytes = static_cast<const std::uint8_t*>(value);
  std::size_t size = 0;
  if (IsStringBaseType(base)) {
    const std::size_t unit = IsWideStringBaseType(base) ? 2 : 1;
    const std::size_t length = bytes ? BoundedLength(bytes, available, unit) : std::string_view::npos;
    // The terminator is copied too: "abc" takes 4 bytes, or 8 as a wide string. Even an empty
    // string takes one unit, which leaves size 0 free to mean failure. A null value ends up there
    // as well.
    if (length != std::string_view::npos) size = (length + 1) * unit;
  } else {
    size = static_cast<std::size_t>(DataSizeOfBaseType(base, 0));
    // Extra input is fine and is not copied: a kInteger with 10 bytes available yields 4, while
    // one with 3 fails.
    if (!bytes || available < size) size = 0;
  }
  // The value is measured before anything is copied, so a string without its
  // terminator or a short fixed value fails here instead of reading past it.
  if (size == 0) throw EMVRException(kCopyValueFailedCode, "Cannot copy data into new memory");
  out = EngineBuffer(size);
  std::memcpy(out.data(), bytes, size);
}

// This and the range tests below depend on the numeric order of the enumerators. Inserting one in
// the middle of an enumeration would change their answers without a compile error.
bool IsBlobBaseType(TMVRBaseDataType base) { return InRange(Id(base), 18, 20); }
bool IsBlobAdvancedType(TMVRAdvancedDataType advanced) { return InRange(Id(advanced), 31, 35); }
bool IsStringBaseType(TMVRBaseDataType base) { return InRange(Id(base), 1, 4); }
bool IsWideStringBaseType(TMVRBaseDataType base) {
  return base == TMVRBaseDataType::kWideChar || base == TMVRBaseDataType::kWideString;
}
bool IsStringOrGuidAdvancedType(TMVRAdvancedDataType advanced) {
  return InRange(Id(advanced), 1, 4) || advanced == TMVRAdvancedDataType::kGuid;
}
bool IsWideStringAdvancedType(TMVRAdvancedDataType advanced) { return InRange(Id(advanced), 3, 4); }
bool IsBytesAdvancedType(TMVRAdvancedDataType advanced) { return InRange(Id(advanced), 29, 30); }
// The string types and the byte types; unlike IsStringOrGuidAdvancedType, this does not add kGuid.
bool IsSizedAdvancedType(TMVRAdvancedDataType advanced) {
  return InRange(Id(advanced), 1, 4) || IsBytesAdvancedType(advanced);
}
bool IsAutoIncAdvancedType(TMVRAdvancedDataType advanced) { return InRange(Id(advanced), 12, 19); }
// Must stay the union of IsIntegerBaseType (5 to 11) and IsFloatBaseType (12 to 14 and kCurrency),
// so a change to one of them belongs here too.
bool IsNumericBaseType(TMVRBaseDataType base) {
  return InRange(Id(base), 5, 14) || base == TMVRBaseDataType::kCurrency;
}
bool IsDateTimeBaseType(TMVRBaseDataType base) { return InRange(Id(base), 15, 17); }
// Leaves out the byte types 29 and 30 and, of the BLOB types 31 to 35, the first two.
bool IsNonBinaryAdvancedType(TMVRAdvancedDataType advanced) {
  return InRange(Id(advanced), 1, 28) || InRange(Id(advanced), 33, 35);
}
bool IsIntegerBaseType(TMVRBaseDataType base) { return InRange(Id(base), 5, 11); }
bool IsFloatBaseType(TMVRBaseDataType base) {
  return InRange(Id(base), 12, 14) || base == TMVRBaseDataType::kCurrency;
}

}  // namespace mvr
