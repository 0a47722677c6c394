/*
 * Converts block headers to and from their packed 20-byte form and keeps them in memory beside
 * their raw positions. Two parallel vectors hold the entries, so every change is made to both and
 * one index serves either. Lookup by position is a binary search, which relies on entries being
 * appended in ascending position order.
 */
#include "engine/compression/compressed_stream_block_headers.h"

#include <algorithm>

#include "engine/common/byte_order.h"

namespace mvr {

TMVRCompressedStreamBlockHeader TMVRCompressedStreamBlockHeader::Load(const std::uint8_t* bytes) {
  // Fields are read one by one because RecordSize sits at offset 12, where normal int64 alignment
  // would put padding in the struct. The sizes are not validated here.
  TMVRCompressedStreamBlockHeader header;
  header.CompressedSize = LoadLE<std::int32_t>(bytes);
  header.UncompSize = LoadLE<std::int32_t>(bytes + 4);
  header.Crc32 = LoadLE<std::uint32_t>(bytes + 8);
  header.RecordSize = LoadLE<std::int64_t>(bytes + 12);
  return header;
}

void TMVRCompressedStreamBlockHeader::Store(std::uint8_t* bytes) const {
  StoreLE(bytes, CompressedSize);
  StoreLE(bytes + 4, UncompSize);
  StoreLE(bytes + 8, Crc32);
  StoreLE(bytes + 12, RecordSize);
}

void TMVRCompressedStreamBlockHeadersArray::Clear() {
  headers_.clear();
  positions_.clear();
}

void TMVRCompressedStreamBlockHeadersArray::SetCount(std::int64_t count) {
  // The clamp means this can only shorten the arrays; a negative count empties them.
  auto n = static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, Count()));
  headers_.resize(n);
  positions_.resize(n);
}

void TMVRCompressedStreamBlockHeadersArray::Reserve(std::int64_t count) {
  // Also keeps a negative count from reaching the unsigned cast below.
  if (count <= Count()) return;
  headers_.reserve(static_cast<std::size_t>(count));
  positions_.reserve(static_cast<std::size_t>(count));
}

void TMVRCompressedStreamBlockHeadersArray::Append(const TMVRCompressedStreamBlockHeader& header,
                                                   std::int64_t position) {
  headers_.push_back(header);
  positions_.push_back(position);
}

const TMVRCompressedStreamBlockHeader& TMVRCompressedStreamBlockHeadersArray::Header(
    std::int64_t index) const {
  // A negative index casts to a huge value, so at() throws std::out_of_range for it too.
  return headers_.at(static_cast<std::size_t>(index));
}

std::int64_t TMVRCompressedStreamBlockHeadersArray::Position(std::int64_t index) const {
  return positions_.at(static_cast<std::size_t>(index));
}

void TMVRCompressedStreamBlockHeadersArray::Set(std::int64_t index,
                                                const TMVRCompressedStreamBlockHeader& header,
                                                std::int64_t position) {
  headers_.at(static_cast<std::size_t>(index)) = header;
  positions_.at(static_cast<std::size_t>(index)) = position;
}

std::int64_t TMVRCompressedStreamBlockHeadersArray::FindByPosition(std::int64_t raw_position) const {
  // With positions 0, 120, 300, a search for 120 stops at entry 2 and yields block 1; a search for
  // -1, or an empty array, yields -1.
  auto after = std::upper_bound(positions_.begin(), positions_.end(), raw_position);
  return static_cast<std::int64_t>(after - positions_.begin()) - 1;
}

}  // namespace mvr
