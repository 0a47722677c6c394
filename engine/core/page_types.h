// Page type ids stored in every page header, and their display names.
#pragma once

#include <cstdint>
#include <string_view>

namespace mvr {

inline constexpr std::uint16_t kPageTypeUnknown = 0;
inline constexpr std::uint16_t kPageTypeEmpty = 1;
inline constexpr std::uint16_t kPageTypeEam = 2;
inline constexpr std::uint16_t kPageTypePfs = 3;
inline constexpr std::uint16_t kPageTypeSystemDirectory = 4;
inline constexpr std::uint16_t kPageTypeActiveSessionList = 5;
inline constexpr std::uint16_t kPageTypeTableList = 6;
inline constexpr std::uint16_t kPageTypeTableLocks = 7;
inline constexpr std::uint16_t kPageTypeTableMetaData = 8;
inline constexpr std::uint16_t kPageTypeTableMostUpdated = 9;
inline constexpr std::uint16_t kPageTypeTableRecord = 10;
inline constexpr std::uint16_t kPageTypeTableBlob = 11;
inline constexpr std::uint16_t kPageTypeTableIndex = 12;
// Passed as the expected type, accepts any stored type; never stored itself.
inline constexpr std::uint16_t kAnyPageType = 255;

// "Unknown Page" ... "TableIndex Page". Raises EMVRException 30382 for a type above 12.
std::string_view PageTypeName(std::uint16_t page_type);

}  // namespace mvr
