#include "engine/types/extended_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "engine/common/byte_order.h"

namespace mvr {
namespace {

TExtendedBytes Ext(std::uint16_t sign_exponent, std::uint64_t significand) {
  TExtendedBytes out{};
  StoreLE<std::uint64_t>(out.data(), significand);
  StoreLE<std::uint16_t>(out.data() + 8, sign_exponent);
  return out;
}

std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

constexpr std::uint64_t kOne = 0x8000000000000000ull;
constexpr std::uint16_t kBias = 16383;

TEST(ExtendedFloatTest, ExactValuesBothWays) {
  struct Case {
    std::uint16_t sign_exponent;
    std::uint64_t significand;
    std::uint64_t double_bits;
  };
  const Case cases[] = {
      {0x3FFF, kOne, Bits(1.0)},
      {0xC000, kOne, Bits(-2.0)},
      {0x3FFE, kOne, Bits(0.5)},
      {0x4000, 0xC90FDAA22168C000ull, 0x400921FB54442D18ull},  // pi rounded to double, exactly
      {0x4005, 0xC800000000000000ull, Bits(100.0)},
      {0x0000, 0, Bits(0.0)},
      {0x8000, 0, Bits(-0.0)},
      {0x7FFF, kOne, Bits(std::numeric_limits<double>::infinity())},
      {0xFFFF, kOne, Bits(-std::numeric_limits<double>::infinity())},
      {kBias + 1023, 0xFFFFFFFFFFFFF800ull, Bits(std::numeric_limits<double>::max())},
      {kBias - 1022, kOne, Bits(std::numeric_limits<double>::min())},
      {kBias - 1074, kOne, 1},                                       // smallest denormal
      {kBias - 1023, 0xFFFFFFFFFFFFF000ull, 0x000FFFFFFFFFFFFFull},  // largest denormal
  };
  for (const Case& c : cases) {
    const TExtendedBytes ext = Ext(c.sign_exponent, c.significand);
    EXPECT_EQ(Bits(ExtendedToDouble(ext)), c.double_bits) << std::hex << c.sign_exponent;
    EXPECT_EQ(DoubleToExtended(std::bit_cast<double>(c.double_bits)), ext) << std::hex << c.double_bits;
  }
}

TEST(ExtendedFloatTest, ExtendedPiRoundsDown) {
  // The full 64-bit pi drops 0x235 below the double's last bit: less than half, so down.
  EXPECT_EQ(Bits(ExtendedToDouble(Ext(0x4000, 0xC90FDAA22168C235ull))), 0x400921FB54442D18ull);
}

TEST(ExtendedFloatTest, RoundsToNearestHalvesToEven) {
  // At 1.0 one double ulp is 0x800 in the 64-bit significand; half an ulp is 0x400.
  struct Case {
    std::uint16_t sign_exponent;
    std::uint64_t significand;
    double expected;
  };
  const double ulp = std::ldexp(1.0, -52);
  const Case cases[] = {
      {0x3FFF, kOne | 0x3FF, 1.0},             // below half: down
      {0x3FFF, kOne | 0x400, 1.0},             // tie, even below
      {0x3FFF, kOne | 0x401, 1.0 + ulp},       // above half: up
      {0x3FFF, kOne | 0xC00, 1.0 + 2 * ulp},   // tie, odd below: up to even
      {0x3FFF, kOne | 0x1400, 1.0 + 2 * ulp},  // tie, even below: down
      {0xBFFF, kOne | 0x401, -(1.0 + ulp)},    // sign does not change the direction
      {0x3FFF, 0xFFFFFFFFFFFFFC00ull, 2.0},    // carry into a new leading bit
      {kBias + 1023, 0xFFFFFFFFFFFFFBFFull, std::numeric_limits<double>::max()},
      {kBias + 1023, 0xFFFFFFFFFFFFFC00ull, std::numeric_limits<double>::infinity()},  // carry overflows
      {kBias + 1024, kOne, std::numeric_limits<double>::infinity()},
      {0x7FFE, 0xFFFFFFFFFFFFFFFFull, std::numeric_limits<double>::infinity()},
      {0xFFFE, kOne, -std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(ExtendedToDouble(Ext(c.sign_exponent, c.significand))), Bits(c.expected))
        << std::hex << c.sign_exponent << " " << c.significand;
  }
}

TEST(ExtendedFloatTest, DenormalResultsRoundOnTheirOwnGrid) {
  const double smallest = std::numeric_limits<double>::denorm_min();
  struct Case {
    std::uint16_t sign_exponent;
    std::uint64_t significand;
    std::uint64_t expected_bits;
  };
  const Case cases[] = {
      {kBias - 1075, kOne, 0},                   // exactly half the smallest: tie to 0
      {kBias - 1075, kOne | 1, 1},               // just above half
      {kBias - 1075, 0xC000000000000000ull, 1},  // 0.75 of the smallest
      {kBias - 1076, 0xFFFFFFFFFFFFFFFFull, 0},  // just below half
      {kBias - 1074, 0xC000000000000000ull, 2},  // 1.5 smallest: tie, odd below -> 2
      {kBias - 1073, 0xA000000000000000ull, 2},  // 2.5 smallest: tie, even below -> 2
      {kBias - 1023, 0xFFFFFFFFFFFFFFFFull, Bits(std::numeric_limits<double>::min())},  // up to min normal
      {kBias - 2000, kOne, 0},
      {0x0001, kOne, 0},                            // smallest normal extended
      {0x8000, 0x0000000000000001ull, Bits(-0.0)},  // extended denormal keeps the sign
      {0x0000, 0x8000000000000000ull, 0},           // pseudo-denormal scales as exponent 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(ExtendedToDouble(Ext(c.sign_exponent, c.significand))), c.expected_bits)
        << std::hex << c.sign_exponent << " " << c.significand;
  }
  EXPECT_EQ(ExtendedToDouble(Ext(kBias - 1074, kOne)), smallest);
}

TEST(ExtendedFloatTest, NaNsAndInvalidEncodings) {
  const double quiet = ExtendedToDouble(Ext(0x7FFF, 0xC000000000000000ull));
  EXPECT_TRUE(std::isnan(quiet));
  EXPECT_FALSE(std::signbit(quiet));
  const double negative = ExtendedToDouble(Ext(0xFFFF, 0xC000000000000800ull));
  EXPECT_EQ(Bits(negative), 0xFFF8000000000001ull);  // sign and payload kept
  // A signalling NaN comes back quiet.
  EXPECT_EQ(Bits(ExtendedToDouble(Ext(0x7FFF, kOne | 0x0000000000000800ull))), 0x7FF8000000000001ull);
  // Signalling NaN whose payload lies only in the dropped bits still stays a NaN.
  EXPECT_TRUE(std::isnan(ExtendedToDouble(Ext(0x7FFF, kOne | 1))));
  // Pseudo-infinity, pseudo-NaN and unnormals: the default NaN.
  for (const TExtendedBytes& invalid : {Ext(0x7FFF, 0), Ext(0x7FFF, 0x4000000000000000ull),
                                        Ext(0x3FFF, 0x4000000000000000ull), Ext(0x3FFF, 0)}) {
    EXPECT_EQ(Bits(ExtendedToDouble(invalid)), 0xFFF8000000000000ull);
  }
  // Double NaNs become quiet extended NaNs with the payload in place.
  EXPECT_EQ(DoubleToExtended(std::bit_cast<double>(0x7FF8000000000001ull)),
            Ext(0x7FFF, 0xC000000000000800ull));
  EXPECT_EQ(DoubleToExtended(std::bit_cast<double>(0xFFF0000000000001ull)),
            Ext(0xFFFF, 0xC000000000000800ull));
}

TEST(ExtendedFloatTest, EveryDoubleRoundTripsExactly) {
  std::mt19937_64 random(20240229);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    const double value = std::bit_cast<double>(bits);
    if (std::isnan(value)) continue;
    ASSERT_EQ(Bits(ExtendedToDouble(DoubleToExtended(value))), bits) << std::hex << bits;
  }
  for (int i = 0; i < 20000; ++i) {  // denormals, which take the normalising road
    const std::uint64_t bits = random() & 0x800FFFFFFFFFFFFFull;
    ASSERT_EQ(Bits(ExtendedToDouble(DoubleToExtended(std::bit_cast<double>(bits)))), bits)
        << std::hex << bits;
  }
}

TEST(ExtendedFloatTest, RoundingMatchesScaledArithmetic) {
  // For normal results the rounding must agree with the double nearest to
  // significand * 2^k, which the hardware computes exactly for 64-bit integers
  // converted with round-to-nearest-even and then scaled by a power of two.
  std::mt19937_64 random(7);
  for (int i = 0; i < 100000; ++i) {
    const std::uint64_t significand = random() | kOne;
    const int exponent = static_cast<int>(random() % 2000) - 1000;
    const double expected = std::ldexp(static_cast<double>(significand), exponent - 63);
    const auto sign_exponent = static_cast<std::uint16_t>(exponent + kBias);
    ASSERT_EQ(Bits(ExtendedToDouble(Ext(sign_exponent, significand))), Bits(expected))
        << std::hex << significand << " " << std::dec << exponent;
  }
}

}  // namespace
}  // namespace mvr
