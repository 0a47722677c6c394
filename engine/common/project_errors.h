// Native error codes of this implementation's own checks (bounds, overflow,
// limits), which the engine's published code tables do not cover. They live in
// 30900..30999, a range no published code uses. Each subsystem owns a block;
// add new codes inside your block only.
#pragma once

#include <cstdint>

namespace mvr::project_errors {

// --- common (30900..30909) ---
inline constexpr std::int32_t kArithmeticOverflow = 30900;  // "Arithmetic overflow: %s"
inline constexpr std::int32_t kValueOutOfRange = 30901;     // "Value out of range: %s"
inline constexpr std::int32_t kLengthOutOfBounds = 30902;   // "Length %d exceeds the %d bytes that remain"

// --- types and variants (30910..30919) ---
inline constexpr std::int32_t kConversionOutOfRange = 30910;    // "Value %s is out of range for data type '%s'"
inline constexpr std::int32_t kConversionNotSupported = 30911;  // "Cannot convert data type '%s' to '%s'"
inline constexpr std::int32_t kInvalidTextValue = 30912;        // "Cannot convert text '%s' to data type '%s'"
inline constexpr std::int32_t kVariantSizeMismatch = 30913;     // "Data size %d does not match data type '%s'"
inline constexpr std::int32_t kInvalidDeclaredSize = 30914;     // "Invalid size %d for data type '%s'"

// --- crypto (30920..30929) ---

// --- compression and compressed BLOB streams (30930..30949) ---

// --- disk storage: file, header, pages, maps, internal files (30950..30979) ---

// --- tables, B-trees, records, BLOBs (30980..30994) ---

// --- local engine and components (30995..30999) ---

}  // namespace mvr::project_errors
