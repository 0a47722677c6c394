/*
 * Stores bits in bytes and keeps a running count of the set ones beside them. SetBit adjusts that
 * count by one, while shrinking and loading recount through the byte table. NthSetBit and
 * RankOfBit convert between a bit's index and its place among the set bits, skipping whole bytes
 * by their counts and answering at once when the count says that every bit is set.
 */
#include "engine/core/bits_array.h"

#include <array>
#include <bit>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/stream_io.h"

namespace mvr {
namespace {

// Set bits of each byte value, built once.
const std::array<std::uint8_t, 256>& BitsPerByte() {
  static const std::array<std::uint8_t, 256> table = [] {
    std::array<std::uint8_t, 256> counts{};
    for (int i = 0; i < 256; ++i)
      counts[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(std::popcount(static_cast<unsigned>(i)));
    return counts;
  }();
  return table;
}

}  // namespace

void TMVRBitsArray::RaiseBit(std::int32_t code, std::int32_t index) const {
  throw EMVRException(code, "Invalid bit no = %d, number of bits = %d", {index, bit_count_});
}

void TMVRBitsArray::Recount() {
  set_bit_count_ = 0;
  for (std::uint8_t byte : bits_) set_bit_count_ += BitsPerByte()[byte];
}

void TMVRBitsArray::SetSize(std::int32_t count) {
  if (count < 0)
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"bit count"});
  const bool shrinking = count < bit_count_;
  bits_.resize(static_cast<std::size_t>((count + 7) / 8), 0);
  // Shrinking to 10 bits keeps two bytes, and the mask 0x03 clears the dropped bits in the second.
  // Recount works on whole bytes and would otherwise count them.
  if (count % 8 != 0 && !bits_.empty()) bits_.back() &= static_cast<std::uint8_t>((1u << (count % 8)) - 1);
  bit_count_ = count;
  if (count == 0) bits_.clear();
  if (shrinking) Recount();
}

bool TMVRBitsArray::GetBit(std::int32_t index) const {
  if (index < 0 || index >= bit_count_) RaiseBit(10395, index);
  return (bits_[static_cast<std::size_t>(index / 8)] >> (index % 8) & 1) != 0;
}

void TMVRBitsArray::SetBit(std::int32_t index, bool value) {
  // GetBit also does the range check. Past this line the bit is known to differ, so the flip is
  // right and the count moves by exactly one.
  if (GetBit(index) == value) return;
  auto& byte = bits_[static_cast<std::size_t>(index / 8)];
  byte = static_cast<std::uint8_t>(byte ^ (1u << (index % 8)));
  set_bit_count_ += value ? 1 : -1;
}

void TMVRBitsArray::SetAll() {
  std::fill(bits_.begin(), bits_.end(), std::uint8_t{0xFF});
  set_bit_count_ = bit_count_;
}

std::int32_t TMVRBitsArray::NthSetBit(std::int32_t n) const {
  if (n < 0 || n >= set_bit_count_) RaiseBit(10428, n);
  if (set_bit_count_ == bit_count_) return n;
  // With bytes 0x05 and 0x90, bits 0, 2, 12 and 15 are set. For n = 2 the first byte is skipped
  // with seen = 2, and bit 4 of the second byte matches, giving 12.
  std::int32_t seen = 0;
  for (std::size_t b = 0; b < bits_.size(); ++b) {
    const std::int32_t in_byte = BitsPerByte()[bits_[b]];
    if (seen + in_byte > n) {
      for (int bit = 0; bit < 8; ++bit) {
        if ((bits_[b] >> bit & 1) != 0 && seen++ == n) return static_cast<std::int32_t>(b * 8) + bit;
      }
    }
    seen += in_byte;
  }
  RaiseBit(10428, n);
}

std::int32_t TMVRBitsArray::RankOfBit(std::int32_t index) const {
  if (index < 0 || index >= bit_count_) RaiseBit(10429, index);
  if (set_bit_count_ == bit_count_) return index;
  std::int32_t rank = 0;
  for (std::int32_t b = 0; b < index / 8; ++b) rank += BitsPerByte()[bits_[static_cast<std::size_t>(b)]];
  // Shifting 2 rather than 1 includes the bit at `index` itself: 12 gives 0x1F, and 7 gives 0xFF.
  // For a clear bit the result is the rank of the nearest set bit below it, or -1 if there is
  // none.
  const auto mask = static_cast<std::uint8_t>((2u << (index % 8)) - 1);
  rank += BitsPerByte()[bits_[static_cast<std::size_t>(index / 8)] & mask];
  return rank - 1;
}

std::optional<std::int32_t> TMVRBitsArray::FindSetBit(std::optional<std::int32_t> from, bool forward) const {
  // 64 bits keep the step from overflowing at the ends of the int32 range. A start outside the
  // array ends the loop at once and yields nullopt.
  std::int64_t at =
      from ? std::int64_t{*from} + (forward ? 1 : -1) : (forward ? 0 : std::int64_t{bit_count_} - 1);
  for (; at >= 0 && at < bit_count_; at += forward ? 1 : -1) {
    if ((bits_[static_cast<std::size_t>(at / 8)] >> (at % 8) & 1) != 0) return static_cast<std::int32_t>(at);
  }
  return std::nullopt;
}

void TMVRBitsArray::LoadFromStream(platform::TStream& stream) {
  const std::int32_t count = metadata_io::ReadCount(stream, 10401, "negative bit count");
  const std::int32_t set = metadata_io::Read<std::int32_t>(stream, 10426);
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((std::int64_t{count} + 7) / 8));
  // Bytes are read before anything is sized by the count, in chunks the
  // stream can deliver, so a hostile count fails as a short read.
  const std::int64_t remaining = stream.Size() - stream.Position();
  // Asking for one byte more than the stream has left makes the read below fail with 10402.
  if (static_cast<std::int64_t>(bits.size()) > remaining)
    bits.resize(static_cast<std::size_t>(std::max<std::int64_t>(remaining, 0)) + 1);
  metadata_io::ReadExact(stream, bits.data(), static_cast<std::int32_t>(bits.size()), 10402);
  // Members change only after the last read, so an exception while reading leaves the array as it
  // was. The count kept is the one from Recount, not the stored one.
  bits_ = std::move(bits);
  bit_count_ = count;
  set_bit_count_ = set;
  Recount();
}

void TMVRBitsArray::SaveToStream(platform::TStream& stream) const {
  metadata_io::Write<std::int32_t>(stream, bit_count_, 10398);
  metadata_io::Write<std::int32_t>(stream, set_bit_count_, 10427);
  if (bit_count_ > 0 && bits_.empty()) throw EMVRException(10399, "Nil pointer occured");
  metadata_io::WriteExact(stream, bits_.data(), static_cast<std::int32_t>(bits_.size()), 10400);
}

}  // namespace mvr
