/*
 * Cuts the caller's bytes into blocks and sends each through blob_, whose output lands in pages_.
 * Write may be called with pieces of any size, and block_ carries the unfinished block from one
 * call to the next. Finish flushes that rest, then asks pages_ whether the value became large to
 * choose what the cache entry holds.
 */
#include "engine/disk/blob_value_writer.h"

#include <algorithm>

#include "engine/common/checked_math.h"

namespace mvr {

TMVRBlobValueWriter::TMVRBlobValueWriter(TMVRPageManager& page_manager, std::int32_t session,
                                         const TMVRBLOBStreamDescriptor& descriptor)
    : pages_(page_manager, session),
      blob_(std::make_unique<TMVRCompressedBLOBStream>(pages_, descriptor, true, false)),
      block_size_(descriptor.BlockSize > 0 ? descriptor.BlockSize
                                           : DefaultBlobBlockSize(descriptor.CompMode)) {
  block_.reserve(static_cast<std::size_t>(block_size_));
}

void TMVRBlobValueWriter::Write(const std::uint8_t* data, std::size_t size) {
  given_ = CheckedAdd(given_, CheckedCast<std::int64_t>(size, "BLOB size"), "BLOB size");
  const auto block = static_cast<std::size_t>(block_size_);
  std::size_t done = 0;
  // Whole blocks straight from the caller's bytes; the rest waits for more.
  while (done < size) {
    // The direct path needs an empty block_, or these bytes would overtake the ones still waiting.
    // With blocks of 100 and 30 bytes waiting, a write of 250 completes a block with 70, sends 100
    // directly and keeps 80.
    if (block_.empty() && size - done >= block) {
      WriteBlock(data + done, block_size_);
      done += block;
      continue;
    }
    const std::size_t take = std::min(size - done, block - block_.size());
    block_.insert(block_.end(), data + done, data + done + take);
    done += take;
    if (block_.size() == block) {
      WriteBlock(block_.data(), block_size_);
      block_.clear();
    }
  }
}

void TMVRBlobValueWriter::WriteBlock(const std::uint8_t* data, std::int32_t size) {
  blob_->WriteBuffer(data, size);
}

TMVRBlobCacheEntry TMVRBlobValueWriter::Finish() {
  if (!block_.empty()) WriteBlock(block_.data(), static_cast<std::int32_t>(block_.size()));
  block_.clear();
  TMVRBlobCacheEntry entry;
  // Count and size are read after the last, possibly short, block is written, so they include it.
  entry.BlockCount = CheckedCast<std::int32_t>(blob_->BlockCount(), "BLOB block count");
  entry.UncompressedSize = blob_->GetSize();
  if (pages_.Large()) {
    entry.Stored = pages_.FinishLarge(entry.BlockCount, entry.UncompressedSize);
  } else {
    entry.Data = pages_.TakeSmallValue();
  }
  return entry;
}

}  // namespace mvr
