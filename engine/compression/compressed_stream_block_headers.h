// The block records of a compressed BLOB value: one 20-byte header per block
// and the raw-stream position where that header is stored.
//
// Stored header (little-endian, packed):
//   offset  width  field
//   0       int32  CompressedSize  compressed bytes that follow the header
//   4       int32  UncompSize      uncompressed bytes in the block
//   8       uint32 Crc32           ComputeCrc32 (start 0) of the uncompressed bytes
//   12      int64  RecordSize      20 + CompressedSize; the next header follows after it
//
// Plain values; the array is owned by its stream and used by one thread.
#pragma once

#include <cstdint>
#include <vector>

namespace mvr {

struct TMVRCompressedStreamBlockHeader {
  static constexpr std::int32_t kStoredSize = 20;

  std::int32_t CompressedSize = 0;
  std::int32_t UncompSize = 0;
  std::uint32_t Crc32 = 0;
  std::int64_t RecordSize = 0;

  // Reads / writes the 20 stored bytes.
  static TMVRCompressedStreamBlockHeader Load(const std::uint8_t* bytes);
  void Store(std::uint8_t* bytes) const;
};

// Headers in block order with their raw positions.
class TMVRCompressedStreamBlockHeadersArray {
 public:
  void Clear();
  // Keeps the first `count` entries (count <= Count()).
  void SetCount(std::int64_t count);
  void Reserve(std::int64_t count);
  void Append(const TMVRCompressedStreamBlockHeader& header, std::int64_t position);

  std::int64_t Count() const { return static_cast<std::int64_t>(headers_.size()); }
  bool Empty() const { return headers_.empty(); }
  const TMVRCompressedStreamBlockHeader& Header(std::int64_t index) const;
  std::int64_t Position(std::int64_t index) const;
  // Replaces the entry at `index` (the last block after a rewrite).
  void Set(std::int64_t index, const TMVRCompressedStreamBlockHeader& header, std::int64_t position);
  // Index of the last block whose header lies at or before `raw_position`; -1 when none does.
  std::int64_t FindByPosition(std::int64_t raw_position) const;

 private:
  std::vector<TMVRCompressedStreamBlockHeader> headers_;
  std::vector<std::int64_t> positions_;
};

}  // namespace mvr
