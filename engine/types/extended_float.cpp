/*
 * Converts between double and the 80-bit extended format, held as a little-endian 64-bit
 * significand followed by a 16-bit sign and exponent. The work is done on bit patterns with
 * integer arithmetic, so the floating-point rounding mode has no influence. Widening is exact for
 * finite values; narrowing rounds to nearest even and can end in infinity, a denormal or a signed
 * zero.
 */
#include "engine/types/extended_float.h"

#include <bit>

#include "engine/common/byte_order.h"

namespace mvr {
namespace {

constexpr std::uint64_t kDoubleFractionMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kDoubleExponentMask = std::uint64_t{0x7FF} << 52;
constexpr std::uint64_t kDoubleQuietBit = std::uint64_t{1} << 51;
constexpr std::uint64_t kDoubleSignBit = std::uint64_t{1} << 63;
// Extended stores its leading significand bit explicitly at bit 63, whereas a double implies it.
// The extended quiet bit therefore sits one lower, at bit 62.
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kExtendedQuietBit = std::uint64_t{1} << 62;
constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr int kDoubleMinExponent = -1022;
constexpr int kDoubleMaxExponent = 1023;
constexpr int kDroppedForDouble = 11;  // 64-bit significand -> 53 bits

// value / 2^shift rounded to nearest, halves to even.
std::uint64_t RoundShiftRight(std::uint64_t value, int shift) {
  if (shift <= 0) return value;
  if (shift > 64) return 0;  // value < 2^64 <= half of 2^shift
  // Handled apart because shifting a 64-bit value by 64 is undefined. Half is 2^63 here, and an
  // exact tie goes to the even result 0.
  if (shift == 64) return value > kIntegerBit ? 1 : 0;
  const std::uint64_t quotient = value >> shift;
  const std::uint64_t remainder = value & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  const bool round_up = remainder > half || (remainder == half && (quotient & 1) != 0);
  return quotient + (round_up ? 1 : 0);
}

double FromBits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// The exponent is already biased and must fit in 15 bits, since bit 15 carries the sign.
TExtendedBytes Pack(bool negative, std::uint16_t exponent, std::uint64_t significand) {
  TExtendedBytes out{};
  StoreLE<std::uint64_t>(out.data(), significand);
  StoreLE<std::uint16_t>(out.data() + 8, static_cast<std::uint16_t>(exponent | (negative ? 0x8000 : 0)));
  return out;
}

}  // namespace

double ExtendedToDouble(const TExtendedBytes& value) {
  std::uint64_t significand = LoadLE<std::uint64_t>(value.data());
  const auto sign_exponent = LoadLE<std::uint16_t>(value.data() + 8);
  const std::uint64_t sign = (sign_exponent & 0x8000) ? kDoubleSignBit : 0;
  int exponent = sign_exponent & 0x7FFF;
  const bool integer_bit = (significand & kIntegerBit) != 0;
  constexpr std::uint64_t kDefaultNaN = kDoubleSignBit | kDoubleExponentMask | kDoubleQuietBit;

  if (exponent == 0x7FFF) {
    if (!integer_bit) return FromBits(kDefaultNaN);  // pseudo-infinity / pseudo-NaN
    if (significand == kIntegerBit) return FromBits(sign | kDoubleExponentMask);
    // Keeps the top payload bits. Setting the quiet bit also keeps the fraction nonzero, so a NaN
    // whose surviving bits are all zero cannot turn into infinity.
    const std::uint64_t payload = (significand >> kDroppedForDouble) & kDoubleFractionMask;
    return FromBits(sign | kDoubleExponentMask | kDoubleQuietBit | payload);
  }
  if (exponent != 0 && !integer_bit) return FromBits(kDefaultNaN);  // unnormal
  if (significand == 0) return FromBits(sign);
  // Denormals and pseudo-denormals (exponent 0, integer bit set) both scale as exponent 1.
  if (exponent == 0) exponent = 1;

  // Only inputs with exponent 0 can have leading zeros at this point. They lie far below the
  // double range, with a leading exponent of at most -16382, so they end as a signed zero.
  const int leading_zeros = std::countl_zero(significand);
  significand <<= leading_zeros;
  int unbiased = exponent - kExtendedBias - leading_zeros;  // exponent of the leading bit
  if (unbiased > kDoubleMaxExponent) return FromBits(sign | kDoubleExponentMask);

  if (unbiased >= kDoubleMinExponent) {
    std::uint64_t rounded = RoundShiftRight(significand, kDroppedForDouble);
    // An all-ones significand rounds up to 2^53. Halving it and raising the exponent restores 53
    // bits, and at exponent 1023 that step overflows to infinity.
    if (rounded == (std::uint64_t{1} << 53)) {  // rounding carried into a new leading bit
      rounded >>= 1;
      ++unbiased;
      if (unbiased > kDoubleMaxExponent) return FromBits(sign | kDoubleExponentMask);
    }
    const auto biased = static_cast<std::uint64_t>(unbiased + kDoubleBias);
    return FromBits(sign | (biased << 52) | (rounded & kDoubleFractionMask));
  }
  // Denormal result: the significand counts units of 2^-1074. A carry into bit
  // 52 yields the smallest normal, which the same bit pattern encodes.
  const int shift = kDroppedForDouble + (kDoubleMinExponent - unbiased);
  // For a leading exponent of -1074 the shift is 63, so significand 2^63 becomes 1, the smallest
  // denormal. At -1075 the shift is 64, and only values above the tie still round up to 1.
  return FromBits(sign | RoundShiftRight(significand, shift));
}

TExtendedBytes DoubleToExtended(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits & kDoubleSignBit) != 0;
  const int exponent = static_cast<int>((bits & kDoubleExponentMask) >> 52);
  const std::uint64_t fraction = bits & kDoubleFractionMask;

  if (exponent == 0x7FF) {
    if (fraction == 0) return Pack(negative, 0x7FFF, kIntegerBit);
    // The payload moves up 11 bits, the reverse of the shift in ExtendedToDouble, and a signaling
    // NaN becomes quiet.
    return Pack(negative, 0x7FFF, kIntegerBit | kExtendedQuietBit | (fraction << kDroppedForDouble));
  }
  if (exponent == 0) {
    if (fraction == 0) return Pack(negative, 0, 0);
    // A double denormal becomes a normal extended value. Fraction 1 has 63 leading zeros, so its
    // exponent is -1074, stored as 15309, with significand 2^63.
    const int leading_zeros = std::countl_zero(fraction);
    const int unbiased = -1074 + (63 - leading_zeros);
    return Pack(negative, static_cast<std::uint16_t>(unbiased + kExtendedBias), fraction << leading_zeros);
  }
  // The wider exponent range holds every normal double without an overflow check. For 1.0 the
  // stored exponent is 16383 and the significand is just the integer bit.
  const int unbiased = exponent - kDoubleBias;
  return Pack(negative, static_cast<std::uint16_t>(unbiased + kExtendedBias),
              kIntegerBit | (fraction << kDroppedForDouble));
}

}  // namespace mvr
