// The engine's value conversion between base data types, used when a value of
// one type is stored into or read out of a variant of another (SQL parameters,
// expression results, field defaults).
//
// Rules, by source and target:
// - integers (5..11) among themselves: exact or an error, never a wrapped value;
// - floating types (12 SINGLE, 13 FLOAT, 14 EXTENDED, 22 CURRENCY) to integers:
//   truncated toward zero, then range-checked (NaN and infinities are out of
//   range); integers to floating types round to nearest; a finite value beyond
//   the target's range is an error rather than an infinity;
// - LOGICAL (21) <-> numbers: false = 0, true = 1; a number is true when not 0;
// - single-byte text (1, 3) and UTF-16 text (2, 4) <-> every type but BLOB and
//   BYTES: numbers in decimal (floats in the shortest text that reads back to
//   the same double), LOGICAL as "TRUE"/"FALSE" (also read: "1"/"0", any case),
//   dates and times in ISO 8601 (date_time.h); surrounding blanks are ignored
//   when text is read as a number or logical value;
// - single-byte and UTF-16 text convert into each other through Latin-1; a
//   UTF-16 unit above U+00FF has no single-byte form and is an error;
// - DATE, TIME, DATETIME among themselves (a DATE is midnight of its day, a TIME
//   lies on 1899-12-30, narrowing drops the other half) and <-> floating types
//   through the platform date-time value;
// - BLOB, MEMO, BYTES, VARBYTES (18, 19, 23, 24) hold their bytes and one
//   closing zero byte; they convert among themselves and with single-byte text;
//   WIDEMEMO (20) holds zero-terminated UTF-16 and converts with text.
// Any other pair raises kConversionNotSupported.
//
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "engine/common/memory_manager.h"
#include "engine/types/data_types.h"

namespace mvr {

// Converts the stored encoding `source` of type `from` into the stored encoding
// of type `to` in `out` (a new buffer of the engine memory manager; strings with
// their terminator). `from` == `to` copies the bytes. Raises
// project_errors::kConversionOutOfRange, kConversionNotSupported,
// kInvalidTextValue, or kVariantSizeMismatch when `source` is too short for a
// fixed-size `from`.
void ConvertValue(TMVRBaseDataType from, std::span<const std::uint8_t> source, TMVRBaseDataType to,
                  EngineBuffer& out);

}  // namespace mvr
