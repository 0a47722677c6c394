#include "engine/core/metadata/type_support.h"

#include <array>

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

}  // namespace mvr::table_types
