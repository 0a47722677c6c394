#include "engine/core/metadata/type_support.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"

namespace mvr::table_types {
namespace {

struct AdvancedRow {
  std::string_view name;
  std::uint8_t base;
};

// Advanced ids 1..36: the first name of each and its storage type.
constexpr std::array<AdvancedRow, 37> kAdvanced = {{
    {"Unknown", 0},
    {"CHAR", 1},
    {"STRING", 3},
    {"WIDECHAR", 2},
    {"WIDESTRING", 4},
    {"SHORTINT", 5},
    {"SMALLINT", 6},
    {"INTEGER", 7},
    {"LARGEINT", 8},
    {"BYTE", 9},
    {"WORD", 10},
    {"CARDINAL", 11},
    {"AUTOINC", 7},
    {"AUTOINCSHORTINT", 5},
    {"AUTOINCSMALLINT", 6},
    {"AUTOINCINTEGER", 7},
    {"AUTOINCLARGEINT", 8},
    {"AUTOINCBYTE", 9},
    {"AUTOINCWORD", 10},
    {"AUTOINCCARDINAL", 11},
    {"SINGLE", 12},
    {"FLOAT", 13},
    {"EXTENDED", 14},
    {"LOGICAL", 21},
    {"CURRENCY", 22},
    {"DATE", 15},
    {"TIME", 16},
    {"DATETIME", 17},
    {"TIMESTAMP", 17},
    {"BYTES", 23},
    {"VARBYTES", 24},
    {"BLOB", 18},
    {"GRAPHIC", 18},
    {"MEMO", 19},
    {"FORMATTEDMEMO", 19},
    {"WIDEMEMO", 20},
    {"GUID", 1},
}};

constexpr std::array<std::string_view, 25> kBaseNames = {
    "Unknown", "CHAR", "WIDECHAR", "STRING",  "WIDESTRING", "SHORTINT", "SMALLINT", "INTEGER", "LARGEINT",
    "BYTE",    "WORD", "CARDINAL", "SINGLE",  "FLOAT",      "EXTENDED", "DATE",     "TIME",    "DATETIME",
    "BLOB",    "MEMO", "WIDEMEMO", "LOGICAL", "CURRENCY",   "BYTES",    "VARBYTES",
};

}  // namespace

std::uint8_t BaseTypeOfAdvanced(std::uint8_t advanced) {
  return advanced < kAdvanced.size() ? kAdvanced[advanced].base : 0;
}

std::string_view AdvancedDataTypeName(std::uint8_t advanced) {
  return advanced < kAdvanced.size() ? kAdvanced[advanced].name : "Unknown";
}

std::string_view BaseDataTypeName(std::uint8_t base) {
  return base < kBaseNames.size() ? kBaseNames[base] : "Unknown";
}

std::int32_t DataSizeOfBaseType(std::uint8_t base, std::int32_t size) {
  switch (base) {
    case 1:
    case 3:
    case 23:
    case 24:
      return CheckedAdd<std::int32_t>(size, 1, "field size");
    case 2:
    case 4:
      return CheckedMul<std::int32_t>(CheckedAdd<std::int32_t>(size, 1, "field size"), 2, "field size");
    case 5:
    case 9:
      return 1;
    case 6:
    case 10:
    case 21:
      return 2;
    case 7:
    case 11:
    case 12:
    case 15:
    case 16:
      return 4;
    case 8:
    case 13:
    case 17:
    case 22:
      return 8;
    case 14:
    case 18:
    case 19:
    case 20:
      return 10;
    default:
      throw EMVRException(30050, "Unknown DataType: '%s'", {BaseDataTypeName(base)});
  }
}

// Extended layout: 64-bit significand with an explicit integer bit, then a
// 16-bit word of sign (bit 15) and biased exponent (bias 16383).
double ExtendedToDouble(const std::uint8_t* extended) {
  std::uint64_t mantissa;
  std::uint16_t sign_exponent;
  std::memcpy(&mantissa, extended, 8);
  std::memcpy(&sign_exponent, extended + 8, 2);
  const bool negative = (sign_exponent & 0x8000) != 0;
  const int exponent = sign_exponent & 0x7FFF;
  double value;
  if (exponent == 0x7FFF) {
    value = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::quiet_NaN();
  } else {
    // One rounding to 53 bits, then an exact scaling (except deep in the
    // subnormal range, far below any value a table stores).
    value = std::ldexp(static_cast<double>(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
  }
  return negative ? -value : value;
}

void DoubleToExtended(double value, std::uint8_t* extended) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  const std::uint16_t sign = (bits >> 63) != 0 ? 0x8000 : 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  std::uint64_t mantissa = 0;
  int stored_exponent = 0;
  if (exponent == 0x7FF) {
    stored_exponent = 0x7FFF;
    mantissa = (std::uint64_t{1} << 63) | (fraction << 11);
    if (fraction != 0) mantissa |= std::uint64_t{1} << 62;  // quiet NaN
  } else if (exponent != 0) {
    stored_exponent = exponent - 1023 + 16383;
    mantissa = (std::uint64_t{1} << 63) | (fraction << 11);
  } else if (fraction != 0) {
    // A subnormal double is a normal extended value.
    const int shift = std::countl_zero(fraction);
    mantissa = fraction << shift;
    stored_exponent = 1 - 1023 + 16383 - (shift - 11);
  }
  const std::uint16_t sign_exponent = static_cast<std::uint16_t>(sign | stored_exponent);
  std::memcpy(extended, &mantissa, 8);
  std::memcpy(extended + 8, &sign_exponent, 2);
}

}  // namespace mvr::table_types
