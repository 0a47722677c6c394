// The facts about field data types that table definitions and the record
// layout rely on: the advanced-to-base mapping, type names, storage sizes and
// the category tests, on the raw one-byte ids the definitions store. Thin
// forwarders to the engine's type tables (engine/types).
#pragma once

#include <cstdint>
#include <string_view>

namespace mvr::table_types {

inline constexpr std::uint8_t kBaseBlob = 18;
inline constexpr std::uint8_t kBaseMemo = 19;
inline constexpr std::uint8_t kBaseWideMemo = 20;

// Base type of an advanced type; 0 when it has none.
std::uint8_t BaseTypeOfAdvanced(std::uint8_t advanced);
// "Unknown" for ids without a name.
std::string_view AdvancedDataTypeName(std::uint8_t advanced);
std::string_view BaseDataTypeName(std::uint8_t base);
// Storage bytes of a base type with declared size `size`; raises 30050
// "Unknown DataType: '%s'" for other ids.
std::int32_t DataSizeOfBaseType(std::uint8_t base, std::int32_t size);

// The 10-byte extended real of stored EXTENDED values to and from a double.
double ExtendedToDouble(const std::uint8_t* extended);
void DoubleToExtended(double value, std::uint8_t* extended);

inline bool IsBlobBaseType(std::uint8_t base) { return base >= 18 && base <= 20; }
inline bool IsBlobAdvancedType(std::uint8_t advanced) { return advanced >= 31 && advanced <= 35; }
inline bool IsStringBaseType(std::uint8_t base) { return base >= 1 && base <= 4; }
inline bool IsStringOrGuidAdvancedType(std::uint8_t advanced) {
  return (advanced >= 1 && advanced <= 4) || advanced == 36;
}
inline bool IsWideStringAdvancedType(std::uint8_t advanced) { return advanced == 3 || advanced == 4; }
inline bool IsAutoIncAdvancedType(std::uint8_t advanced) { return advanced >= 12 && advanced <= 19; }

}  // namespace mvr::table_types
