// The 80-bit extended real of stored EXTENDED values, converted bit by bit so
// that results never depend on the compiler's idea of `long double`.
//
// Stored layout (10 bytes, little-endian):
//   offset 0, 8 bytes: significand with an explicit integer bit (bit 63)
//   offset 8, 2 bytes: bit 15 sign, bits 0..14 exponent biased by 16383
//                      (0 = zero or denormal, 0x7FFF = infinity or NaN)
//
// Pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace mvr {

using TExtendedBytes = std::array<std::uint8_t, 10>;

// Rounds to the nearest double, halves to even. Values beyond the double range
// become infinities, values below half the smallest denormal become zeros; the
// sign is kept in both. Infinities stay infinities; NaNs become quiet NaNs that
// keep the sign and the top 51 payload bits. Encodings the 80-bit format calls
// invalid (a set exponent without the integer bit, or an infinity/NaN exponent
// without it) give the default quiet NaN, as the hardware does.
double ExtendedToDouble(const TExtendedBytes& value);

// Exact: every double is an extended value. NaNs become quiet, keeping sign and payload.
TExtendedBytes DoubleToExtended(double value);

}  // namespace mvr
