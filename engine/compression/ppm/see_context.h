// Secondary escape estimation: an adaptive estimate of the escape frequency of
// contexts whose more probable symbols were masked by a longer context. The
// sum holds the estimate scaled by 2^shift; the shift grows from 3 to 7 as the
// context gains experience, so early estimates adapt fast.
#pragma once

#include <cstdint>

namespace mvr::ppm {

inline constexpr int kPeriodBits = 7;

struct SeeContext {
  std::uint16_t summ = 0;
  std::uint8_t shift = 0;
  std::uint8_t count = 0;

  void Init(unsigned initial) {
    shift = kPeriodBits - 4;
    summ = static_cast<std::uint16_t>(initial << shift);
    count = 3;
  }
  // The current estimate (1..1023); takes it out of the sum, so a context
  // that keeps escaping keeps a high estimate only while the escapes add back.
  unsigned Mean() {
    unsigned mean = summ >> shift;
    summ = static_cast<std::uint16_t>(summ - mean);
    mean &= 0x3FF;
    return mean != 0 ? mean : 1;
  }
  // After a successful (non-escape) use.
  void Update() {
    if (shift < kPeriodBits && --count == 0) {
      summ = static_cast<std::uint16_t>(summ * 2);
      count = static_cast<std::uint8_t>(3 << shift);
      ++shift;
    }
  }
  void AddEscape(unsigned scale) { summ = static_cast<std::uint16_t>(summ + scale); }
};

}  // namespace mvr::ppm
