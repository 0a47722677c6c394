// TMVRCompressedBLOBStream presents a stored BLOB value as an ordinary seekable
// stream of its uncompressed bytes. With a compression algorithm the raw
// stream holds a chain of independently compressed block records (see
// compressed_stream_block_headers.h), starting at the descriptor's StartOffset:
// block i holds the uncompressed bytes i * BlockSize up to the next multiple;
// every block but the last holds exactly BlockSize bytes. Without one (algorithm
// 0) the raw stream holds the value's bytes as they are.
//
// Reads decompress the block they touch and verify its checksum; the last
// decompressed block is kept, so sequential reads decompress each block once.
// A read that covers two or more whole blocks decodes them on the block
// executor, when one with several workers is set: each block straight into its
// place in the caller's buffer, delivered in block order, with the results and
// errors of a one-thread read.
// Writes only append: a partial last block is rewritten in place, further
// bytes become new blocks.
//
// The raw stream and the executor are not owned and must outlive this object.
// One thread at a time.
#pragma once

#include <cstdint>

#include "engine/common/memory_manager.h"
#include "engine/compression/block_executor.h"
#include "engine/compression/compressed_stream_block_headers.h"
#include "engine/compression/mvr_stream.h"

namespace mvr {

// How to open a stored value; passed by value and kept (BlockCount and
// UncompressedSize follow the writes).
struct TMVRBLOBStreamDescriptor {
  std::int32_t BlockSize = 0;         // uncompressed bytes per block; 0: default by mode (new values)
  std::int64_t BlockCount = 0;        // block records in the raw stream
  std::int64_t UncompressedSize = 0;  // the value's size when the algorithm is 0
  std::int64_t StartOffset = 0;       // offset of the first record (or byte) in the raw stream
  std::uint8_t CompAlg = 0;
  std::uint8_t CompMode = 0;
};

// Block size of a new value whose descriptor asks for the default.
std::int32_t DefaultBlobBlockSize(std::uint8_t comp_mode);

class TMVRCompressedBLOBStream : public TMVRStream {
 public:
  // Opens the value held in `raw_stream`. Raises EMVRException: 10103 / 10079 /
  // 10080 when the start offset cannot be reached, 10081 when an uncompressed
  // raw stream is shorter than the value, 10082 when a header is cut short
  // (unless `tolerate_short_stream`, which cuts the block count instead), 10083
  // when the next header cannot be reached, 30930 for a block size that cannot
  // describe a stored value, 30931 for a header whose sizes break the chain's
  // invariant, 30932 for a negative block count.
  TMVRCompressedBLOBStream(platform::TStream& raw_stream, const TMVRBLOBStreamDescriptor& descriptor,
                           bool is_new, bool tolerate_short_stream);

  // The uncompressed size.
  std::int64_t GetSize() override;
  // Grows with zero bytes or cuts the value. Raises 10092..10098 (see the .cpp)
  // and 30933 for a negative size.
  void SetSize64(std::int64_t new_size) override;
  // Reads at most `count` bytes from the position. Raises 10086..10090 for a
  // damaged block; bytes copied before the failing block stay delivered (the
  // caller's bytes after them are unspecified), the position stays after them.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // Appends at the end; a write before the end of a compressed value writes
  // nothing and returns 0. Raises 10085 and 10099..10102.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
  using TStream::Seek;

  // Where reads of several whole blocks decode them; null (the default) or an
  // executor with one worker keeps every decode on the calling thread.
  void SetBlockExecutor(TMVRBlockExecutor* executor) noexcept { executor_ = executor; }
  TMVRBlockExecutor* BlockExecutor() const noexcept { return executor_; }

  const TMVRBLOBStreamDescriptor& Descriptor() const { return descriptor_; }
  std::int64_t CompressedSize() const { return compressed_size_; }
  // (1 - compressed / uncompressed) * 100; 0 when uncompressed or empty.
  double CompressionRate() const { return compression_rate_; }
  std::int64_t BlockCount() const { return headers_.Count(); }
  const TMVRCompressedStreamBlockHeadersArray& BlockHeaders() const { return headers_; }

 private:
  bool Compressed() const { return comp_alg_ != 0; }
  void OpenCompressed(bool is_new);
  void OpenUncompressed(bool is_new);
  void ReadHeaders();
  void CheckBlockInvariant() const;

  // Whole blocks that a read of `wanted` bytes from the position covers.
  std::int64_t WholeBlocksAhead(std::int64_t wanted) const;
  // Decodes `blocks` whole blocks from current_block_ into `buffer` on the
  // executor, advancing the position block by block as they are delivered.
  void ReadWholeBlocksInParallel(std::uint8_t* buffer, std::int64_t blocks);

  // The decompressed bytes of block `index` (UncompSize of them), checked.
  const std::uint8_t* DecodedBlock(std::int64_t index);
  EngineBuffer DecompressBlock(std::int64_t index);
  // Decodes block `index` into `destination` (room for its UncompSize bytes)
  // and checks it; raises 10086..10089.
  void DecompressBlockInto(std::int64_t index, std::uint8_t* destination);
  // The stored bytes of block `index`: read in place when the raw stream
  // holds them in memory, else read into `storage`. Leaves the raw stream
  // positioned after them either way. Raises 10086.
  const std::uint8_t* PackedBlock(std::int64_t index, EngineBuffer& storage);
  void DropCachedBlock();

  std::int32_t ReadCompressed(std::uint8_t* buffer, std::int32_t count);
  std::int32_t ReadUncompressed(std::uint8_t* buffer, std::int32_t count);
  std::int32_t WriteCompressed(const std::uint8_t* buffer, std::int32_t count);
  std::int32_t WriteUncompressed(const std::uint8_t* buffer, std::int32_t count);

  // Fills the partial last block from `buffer`; returns the bytes taken.
  std::int32_t FillLastBlock(const std::uint8_t* buffer, std::int32_t count);
  void AppendBlocks(const std::uint8_t* buffer, std::int32_t count);
  // Compresses `size` bytes into a header and its data; raises 10085.
  TMVRCompressedStreamBlockHeader CompressBlock(const std::uint8_t* data, std::int32_t size,
                                                EngineBuffer& packed);
  void WriteRecord(std::int64_t position, const TMVRCompressedStreamBlockHeader& header,
                   const EngineBuffer& packed);
  std::int64_t EndOfRecords() const;

  void Extend(std::int64_t new_size);
  void Shrink(std::int64_t new_size);
  void ValuesChanged();

  platform::TStream& raw_;
  bool tolerate_short_stream_;
  TMVRCompressedStreamBlockHeadersArray headers_;
  std::int64_t size_ = 0;
  std::int64_t compressed_size_ = 0;
  std::int64_t base_offset_ = 0;
  std::int64_t current_block_ = 0;
  std::int64_t position_ = 0;
  std::uint8_t comp_mode_ = 0;
  std::uint8_t comp_alg_ = 0;
  double compression_rate_ = 0;
  TMVRBLOBStreamDescriptor descriptor_;
  // The chain's block size; the base block size (copy chunks) starts equal.
  std::int32_t block_size_ = 0;

  std::int64_t cached_index_ = -1;
  EngineBuffer cached_block_;
  TMVRBlockExecutor* executor_ = nullptr;
};

}  // namespace mvr
