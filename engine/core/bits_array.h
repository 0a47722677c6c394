// TMVRBitsArray: a growable array of bits (least significant first within a
// byte) that keeps the number of set bits, for cursors that remember which
// records pass their filter.
//
// Stream form: int32 BitCount (read 10401 / write 10398), int32 SetBitCount
// (10426 / 10427), then ceil(BitCount / 8) bytes of bits (10402 / 10400).
//
// A plain value; not synchronised.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/stream.h"

namespace mvr {

class TMVRBitsArray {
 public:
  std::int32_t BitCount() const { return bit_count_; }
  std::int32_t SetBitCount() const { return set_bit_count_; }

  // Grows with cleared bits; shrinking recounts the set bits left.
  void SetSize(std::int32_t count);
  // Index at or beyond BitCount: "Invalid bit no = %d, number of bits = %d" (10395).
  bool GetBit(std::int32_t index) const;
  void SetBit(std::int32_t index, bool value);
  void SetAll();
  // Index of the n-th set bit (from 0); n beyond the set bits: 10428.
  std::int32_t NthSetBit(std::int32_t n) const;
  // Set bits up to and including `index`, minus 1; index beyond the bits: 10429.
  std::int32_t RankOfBit(std::int32_t index) const;
  // The first set bit from an end (no `from`) or after / before `from`.
  std::optional<std::int32_t> FindSetBit(std::optional<std::int32_t> from, bool forward) const;

  void LoadFromStream(platform::TStream& stream);
  void SaveToStream(platform::TStream& stream) const;

 private:
  [[noreturn]] void RaiseBit(std::int32_t code, std::int32_t index) const;
  void Recount();

  std::vector<std::uint8_t> bits_;
  std::int32_t bit_count_ = 0;
  std::int32_t set_bit_count_ = 0;
};

}  // namespace mvr
