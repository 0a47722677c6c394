#include "engine/compression/compressed_blob_stream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/compression/checked_stream.h"
#include "engine/compression/compression.h"
#include "engine/compression/memory_stream.h"
#include "engine/compression/temporary_stream.h"

namespace mvr {
namespace {

using Header = TMVRCompressedStreamBlockHeader;
constexpr std::int32_t kHeaderSize = Header::kStoredSize;

// Native codes of this stream.
constexpr std::int32_t kUncompressedStartMoved = 10079;
constexpr std::int32_t kHeadersNotAtStart = 10080;
constexpr std::int32_t kUncompressedTooShort = 10081;
constexpr std::int32_t kHeaderCutShort = 10082;
constexpr std::int32_t kNextHeaderUnreachable = 10083;
constexpr std::int32_t kCompressFailed = 10085;
constexpr std::int32_t kBlockDataShort = 10086;
constexpr std::int32_t kDecompressFailed = 10087;
constexpr std::int32_t kDecodedSizeDiffers = 10088;
constexpr std::int32_t kChecksumDiffers = 10089;
constexpr std::int32_t kEmptyReadStep = 10090;
constexpr std::int32_t kExtendPositionMissed = 10091;
constexpr std::int32_t kExtendSizeMissed = 10092;
constexpr std::int32_t kShrinkCutMissed = 10093;
constexpr std::int32_t kShrinkEndUnreachable = 10094;
constexpr std::int32_t kShrinkHeaderShort = 10095;
constexpr std::int32_t kShrinkDataShort = 10096;
constexpr std::int32_t kExtendWriteShort = 10097;
constexpr std::int32_t kInvalidExtension = 10098;
constexpr std::int32_t kRecordUnreachable = 10099;
constexpr std::int32_t kHeaderWriteShort = 10100;
constexpr std::int32_t kDataWriteShort = 10101;
constexpr std::int32_t kAppendUnreachable = 10102;
constexpr std::int32_t kStartUnreachable = 10103;

constexpr std::string_view kSeekMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
constexpr std::string_view kTooSmallMessage = "Stream size = %d too small. Should be at least = %d";
constexpr std::string_view kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
constexpr std::string_view kInvalidSizeMessage = "Invalid stream size = %d. Should be = %d";

// The bytes of `stream` when it keeps them in one block of memory, else nullptr.
const std::uint8_t* InMemoryBytes(platform::TStream& stream) {
  if (auto* temporary = dynamic_cast<TMVRTemporaryStream*>(&stream)) return temporary->MemoryBytes();
  if (auto* memory = dynamic_cast<TMVRMemoryStream*>(&stream)) return memory->Memory();
  return nullptr;
}

// Decodes one block's compressed bytes into `destination` (room for its
// UncompSize bytes) and checks the result against its header. Touches nothing
// but its arguments, so workers run it. Raises 10087, 10088, 10089.
void DecodeCheckedBlock(std::uint8_t algorithm, const Header& header, const std::uint8_t* packed,
                        std::uint8_t* destination) {
  std::int32_t decoded_size = 0;
  if (!DecompressBufferInto(algorithm, packed, header.CompressedSize, destination, header.UncompSize,
                            decoded_size)) {
    throw EMVRException(kDecompressFailed,
                        "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                        {algorithm, header.CompressedSize, header.UncompSize});
  }
  if (decoded_size != header.UncompSize) {
    throw EMVRException(kDecodedSizeDiffers,
                        "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                        {decoded_size, header.UncompSize});
  }
  const std::uint32_t checksum = ComputeCrc32(0, destination, decoded_size);
  if (checksum != header.Crc32) {
    throw EMVRException(kChecksumDiffers, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                        {checksum, header.Crc32});
  }
}

}  // namespace

std::int32_t DefaultBlobBlockSize(std::uint8_t comp_mode) {
  if (comp_mode == 0) return 102400;
  if (comp_mode <= 3) return 524288;
  if (comp_mode <= 6) return 1048576;
  return 1572864;
}

TMVRCompressedBLOBStream::TMVRCompressedBLOBStream(platform::TStream& raw_stream,
                                                   const TMVRBLOBStreamDescriptor& descriptor, bool is_new,
                                                   bool tolerate_short_stream)
    : raw_(raw_stream),
      tolerate_short_stream_(tolerate_short_stream),
      base_offset_(descriptor.StartOffset),
      comp_mode_(descriptor.CompMode),
      comp_alg_(descriptor.CompAlg),
      descriptor_(descriptor),
      block_size_(descriptor.BlockSize) {
  if (Compressed()) {
    OpenCompressed(is_new);
  } else {
    OpenUncompressed(is_new);
  }
}

void TMVRCompressedBLOBStream::OpenCompressed(bool is_new) {
  SeekChecked(raw_, kStartUnreachable, base_offset_);
  if (is_new) {
    if (block_size_ == 0) block_size_ = DefaultBlobBlockSize(comp_mode_);
    descriptor_.BlockCount = 0;
  }
  // Every block offset is a multiple of the block size: without one no stored
  // value can be located.
  if (block_size_ <= 0) {
    throw EMVRException(project_errors::kInvalidBlobBlockSize, "Invalid compressed stream block size = %d",
                        {block_size_});
  }
  descriptor_.BlockSize = block_size_;
  SetBlockSize(block_size_);
  ReadHeaders();
  current_block_ = 0;
  position_ = 0;
  ValuesChanged();
}

void TMVRCompressedBLOBStream::ReadHeaders() {
  const std::int64_t start = raw_.Position();
  if (start != base_offset_) {
    throw EMVRException(kHeadersNotAtStart, kSeekMessage, {base_offset_, start, raw_.Size()});
  }
  if (descriptor_.BlockCount < 0) {
    throw EMVRException(project_errors::kInvalidBlockCount, "Invalid block count = %d",
                        {descriptor_.BlockCount});
  }
  headers_.Clear();
  size_ = 0;
  compressed_size_ = 0;
  const std::int64_t raw_size = raw_.Size();
  // Each record takes at least a header, so the raw size bounds what to reserve.
  headers_.Reserve(
      std::min(descriptor_.BlockCount, std::max<std::int64_t>(raw_size - start, 0) / kHeaderSize));
  std::array<std::uint8_t, kHeaderSize> bytes{};
  for (std::int64_t block = 0; block < descriptor_.BlockCount; ++block) {
    const std::int64_t position = raw_.Position();
    if (raw_size - position < kHeaderSize) {
      if (tolerate_short_stream_) {
        descriptor_.BlockCount = block;
        break;
      }
      throw EMVRException(kHeaderCutShort, kTooSmallMessage, {raw_size, position + kHeaderSize});
    }
    if (raw_.Read(bytes.data(), kHeaderSize) != kHeaderSize) {
      throw EMVRException(kHeaderCutShort, kTooSmallMessage, {raw_size, position + kHeaderSize});
    }
    const Header header = Header::Load(bytes.data());
    if (header.CompressedSize < 0 || header.RecordSize != std::int64_t{kHeaderSize} + header.CompressedSize) {
      throw EMVRException(
          project_errors::kInvalidBlockHeader,
          "Invalid compressed block header. Block = %d, CompressedSize = %d, UncompSize = %d, "
          "RecordSize = %d, BlockSize = %d",
          {block, header.CompressedSize, header.UncompSize, header.RecordSize, block_size_});
    }
    size_ += header.UncompSize;
    compressed_size_ += header.CompressedSize;
    headers_.Append(header, position);
    SeekChecked(raw_, kNextHeaderUnreachable, position + header.RecordSize);
  }
  CheckBlockInvariant();
}

// Block i covers offsets i * BlockSize onwards, so every block but the last
// must be full and the last must hold 1..BlockSize bytes; anything else would
// make reads copy bytes the block does not have.
void TMVRCompressedBLOBStream::CheckBlockInvariant() const {
  const std::int64_t count = headers_.Count();
  for (std::int64_t block = 0; block < count; ++block) {
    const Header& header = headers_.Header(block);
    bool last = block == count - 1;
    bool valid =
        last ? header.UncompSize >= 1 && header.UncompSize <= block_size_ : header.UncompSize == block_size_;
    if (!valid) {
      throw EMVRException(
          project_errors::kInvalidBlockHeader,
          "Invalid compressed block header. Block = %d, CompressedSize = %d, UncompSize = %d, "
          "RecordSize = %d, BlockSize = %d",
          {block, header.CompressedSize, header.UncompSize, header.RecordSize, block_size_});
    }
  }
}

void TMVRCompressedBLOBStream::OpenUncompressed(bool is_new) {
  // Here the block size is only the copy chunk; 0 keeps the default.
  if (block_size_ > 0) SetBlockSize(block_size_);
  SeekChecked(raw_, kStartUnreachable, base_offset_);
  const std::int64_t landed = raw_.Position();
  if (landed != base_offset_) {
    throw EMVRException(kUncompressedStartMoved, kSeekMessage, {base_offset_, landed, raw_.Size()});
  }
  if (is_new) {
    size_ = 0;
  } else {
    size_ = descriptor_.UncompressedSize;
    const std::int64_t needed = CheckedAdd(base_offset_, std::max<std::int64_t>(size_, 0), "stream size");
    const std::int64_t raw_size = raw_.Size();
    if (!tolerate_short_stream_ && raw_size < needed) {
      throw EMVRException(kUncompressedTooShort, kTooSmallMessage, {raw_size, needed});
    }
  }
  position_ = 0;
  ValuesChanged();
}

std::int64_t TMVRCompressedBLOBStream::GetSize() { return size_; }

// ---- reading ----

std::int32_t TMVRCompressedBLOBStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  auto* out = static_cast<std::uint8_t*>(buffer);
  return Compressed() ? ReadCompressed(out, count) : ReadUncompressed(out, count);
}

std::int32_t TMVRCompressedBLOBStream::ReadCompressed(std::uint8_t* buffer, std::int32_t count) {
  if (position_ < 0 || position_ >= size_) return 0;
  current_block_ = position_ / block_size_;
  const bool parallel = executor_ != nullptr && executor_->Workers() > 1;
  std::int64_t delivered = 0;
  while (position_ < size_ && delivered < count) {
    const std::int64_t offset = position_ % block_size_;
    if (parallel && offset == 0) {
      const std::int64_t blocks = WholeBlocksAhead(count - delivered);
      if (blocks >= 2) {
        const std::int64_t start = position_;
        ReadWholeBlocksInParallel(buffer + delivered, blocks);
        delivered += position_ - start;
        if (delivered < count) ++current_block_;
        continue;
      }
    }
    std::int64_t chunk = std::min<std::int64_t>(block_size_ - offset, count - delivered);
    chunk = std::min(chunk, size_ - position_);
    if (chunk <= 0) throw EMVRException(kEmptyReadStep, "Cannot read from stream. ReadSize = %d", {chunk});
    if (offset == 0 && current_block_ != cached_index_ &&
        chunk == headers_.Header(current_block_).UncompSize) {
      // A whole block not yet decoded: decode it straight into the caller's buffer.
      DecompressBlockInto(current_block_, buffer + delivered);
    } else {
      std::memcpy(buffer + delivered, DecodedBlock(current_block_) + offset, static_cast<std::size_t>(chunk));
    }
    delivered += chunk;
    if (delivered < count) ++current_block_;
    position_ += chunk;
  }
  return static_cast<std::int32_t>(delivered);
}

std::int64_t TMVRCompressedBLOBStream::WholeBlocksAhead(std::int64_t wanted) const {
  const std::int64_t left = headers_.Count() - current_block_;
  std::int64_t blocks = std::min(wanted / block_size_, left);
  // Only the last block may be shorter than a block: it is whole when the rest fits.
  if (blocks == left - 1 &&
      wanted - blocks * block_size_ >= headers_.Header(headers_.Count() - 1).UncompSize) {
    ++blocks;
  }
  return blocks;
}

namespace {

// One block decoded by a worker. The caller fills it (compressed bytes,
// cleared result) while no task holds it; the task reports through the
// task group's lock.
struct BlockSlot {
  EngineBuffer storage;  // the compressed bytes when the raw stream is not in memory
  std::exception_ptr error;
  bool done = false;
};

// Lowers `first` to `index`; the blocks after the first failure need not be decoded.
void NoteFailure(std::atomic<std::int64_t>& first, std::int64_t index) {
  std::int64_t seen = first.load();
  while (index < seen && !first.compare_exchange_weak(seen, index)) {
  }
}

}  // namespace

// The raw stream is read on this thread only; workers get the compressed
// bytes and their own part of the caller's buffer. At most one block per
// worker is in flight, and block k is delivered (the position passes it)
// only after every block before it was, so a failure leaves the position
// after the last good block before it, as a one-thread read does.
void TMVRCompressedBLOBStream::ReadWholeBlocksInParallel(std::uint8_t* buffer, std::int64_t blocks) {
  const std::int64_t first = current_block_;
  // Blocks in flight. A block read in place from an in-memory raw stream and
  // decoded into the caller's buffer holds no memory of its own while it
  // waits, so there a second round is queued behind the running one: a worker
  // that falls behind (preempted on a busy machine) then does not leave the
  // others idle. A block copied out of the raw stream holds its compressed
  // bytes, so there at most one per worker is in flight.
  const std::int64_t workers = executor_->Workers();
  const bool in_place = InMemoryBytes(raw_) != nullptr;
  const std::int64_t window = std::min<std::int64_t>(in_place ? 2 * workers : workers, blocks);
  std::vector<BlockSlot> slots(static_cast<std::size_t>(window));
  std::atomic<std::int64_t> first_failure{std::numeric_limits<std::int64_t>::max()};
  TMVRTaskGroup group(*executor_);  // after what its tasks use: waits for them first
  const std::uint8_t algorithm = comp_alg_;

  auto post = [&](std::int64_t k) {
    BlockSlot& slot = slots[static_cast<std::size_t>(k % window)];
    slot.storage.Reset();
    slot.error = nullptr;
    slot.done = false;
    const std::int64_t index = first + k;
    const std::uint8_t* packed = nullptr;
    try {
      packed = PackedBlock(index, slot.storage);
    } catch (...) {
      slot.error = std::current_exception();
      slot.done = true;
      NoteFailure(first_failure, k);
      return;
    }
    group.Post([&group, &slot, &first_failure, k, algorithm, header = headers_.Header(index), packed,
                destination = buffer + k * block_size_] {
      std::exception_ptr error;
      if (k < first_failure.load()) {
        try {
          DecodeCheckedBlock(algorithm, header, packed, destination);
        } catch (...) {
          error = std::current_exception();
          NoteFailure(first_failure, k);
        }
      }
      // Moved, not copied: the worker keeps no reference to the exception
      // once the slot is handed over under the group's lock, so the reader
      // owns its lifetime alone.
      group.Finish([&] {
        slot.error = std::move(error);
        slot.done = true;
      });
    });
  };

  std::int64_t posted = 0;
  for (std::int64_t k = 0; k < blocks; ++k) {
    while (posted < blocks && posted < k + window && posted <= first_failure.load()) post(posted++);
    current_block_ = first + k;
    BlockSlot& slot = slots[static_cast<std::size_t>(k % window)];
    group.WaitUntil([&slot] { return slot.done; });
    if (slot.error) std::rethrow_exception(slot.error);
    position_ += headers_.Header(current_block_).UncompSize;
  }
}

const std::uint8_t* TMVRCompressedBLOBStream::DecodedBlock(std::int64_t index) {
  if (index != cached_index_) {
    DropCachedBlock();
    cached_block_ = DecompressBlock(index);
    cached_index_ = index;
  }
  return cached_block_.data();
}

void TMVRCompressedBLOBStream::DropCachedBlock() {
  cached_block_.Reset();
  cached_index_ = -1;
}

EngineBuffer TMVRCompressedBLOBStream::DecompressBlock(std::int64_t index) {
  EngineBuffer decoded(static_cast<std::size_t>(headers_.Header(index).UncompSize));
  DecompressBlockInto(index, decoded.data());
  return decoded;
}

const std::uint8_t* TMVRCompressedBLOBStream::PackedBlock(std::int64_t index, EngineBuffer& storage) {
  const Header& header = headers_.Header(index);
  const std::int64_t data_position = headers_.Position(index) + kHeaderSize;
  // Bound the stored length by what the raw stream holds before allocating it.
  const std::int64_t raw_size = raw_.Size();
  const std::int64_t available = std::max<std::int64_t>(raw_size - data_position, 0);
  if (header.CompressedSize > available) {
    throw EMVRException(
        kBlockDataShort,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {data_position, raw_size, header.CompressedSize, available});
  }
  const std::uint8_t* memory = InMemoryBytes(raw_);
  if (memory != nullptr && data_position >= 0) {
    // data_position + CompressedSize <= raw_size, checked above.
    SeekChecked(raw_, kBlockDataShort, data_position + header.CompressedSize);
    return memory + data_position;
  }
  storage = EngineBuffer(static_cast<std::size_t>(header.CompressedSize));
  SeekChecked(raw_, kBlockDataShort, data_position);
  std::int32_t got = raw_.Read(storage.data(), header.CompressedSize);
  if (got != header.CompressedSize) {
    throw EMVRException(
        kBlockDataShort,
        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {data_position, raw_size, header.CompressedSize, got});
  }
  return storage.data();
}

void TMVRCompressedBLOBStream::DecompressBlockInto(std::int64_t index, std::uint8_t* destination) {
  EngineBuffer storage;
  const std::uint8_t* packed = PackedBlock(index, storage);
  DecodeCheckedBlock(comp_alg_, headers_.Header(index), packed, destination);
}

std::int32_t TMVRCompressedBLOBStream::ReadUncompressed(std::uint8_t* buffer, std::int32_t count) {
  // The value ends at its size even when the raw stream holds more after it.
  if (position_ < 0 || position_ >= size_) return 0;
  auto wanted = static_cast<std::int32_t>(std::min<std::int64_t>(count, size_ - position_));
  raw_.Seek(CheckedAdd(base_offset_, position_, "stream position"), platform::TSeekOrigin::soBeginning);
  std::int32_t got = raw_.Read(buffer, wanted);
  position_ = raw_.Position() - base_offset_;
  return std::max(got, 0);
}

// ---- seeking ----

std::int64_t TMVRCompressedBLOBStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  std::int64_t target;
  switch (origin) {
    case platform::TSeekOrigin::soBeginning:
      target = offset;
      break;
    case platform::TSeekOrigin::soCurrent:
      target = CheckedAdd(position_, offset, "stream position");
      break;
    case platform::TSeekOrigin::soEnd:
      target = CheckedAdd(size_, offset, "stream position");
      break;
    default:
      throw platform::EStreamError("Invalid stream seek origin");
  }
  if (Compressed()) {
    if (target <= 0) {
      position_ = 0;
      current_block_ = 0;
    } else {
      // Beyond the end is allowed: reads there return 0, writes extend first.
      position_ = target;
      current_block_ = std::min(target / block_size_, std::max<std::int64_t>(headers_.Count() - 1, 0));
    }
    return position_;
  }
  target = std::max<std::int64_t>(target, 0);
  std::int64_t landed =
      raw_.Seek(CheckedAdd(base_offset_, target, "stream position"), platform::TSeekOrigin::soBeginning);
  position_ = landed - base_offset_;
  return position_;
}

// ---- writing ----

std::int32_t TMVRCompressedBLOBStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  return Compressed() ? WriteCompressed(in, count) : WriteUncompressed(in, count);
}

std::int32_t TMVRCompressedBLOBStream::WriteCompressed(const std::uint8_t* buffer, std::int32_t count) {
  if (position_ < size_) return 0;
  CheckedAdd<std::int64_t>(position_, count, "stream size");
  if (position_ > size_) {
    const std::int64_t target = position_;
    SetSize64(target);
    if (size_ != target) throw EMVRException(kExtendSizeMissed, kInvalidSizeMessage, {size_, target});
    if (Seek(target, platform::TSeekOrigin::soBeginning) != target) {
      throw EMVRException(kExtendPositionMissed, kSeekMessage, {target, position_, size_});
    }
  }
  DropCachedBlock();
  current_block_ = std::max<std::int64_t>(headers_.Count() - 1, 0);
  std::int32_t taken = 0;
  if (size_ % block_size_ != 0) taken = FillLastBlock(buffer, count);
  if (taken < count) AppendBlocks(buffer + taken, count - taken);
  return count;
}

std::int32_t TMVRCompressedBLOBStream::FillLastBlock(const std::uint8_t* buffer, std::int32_t count) {
  const std::int64_t last = headers_.Count() - 1;
  const std::int32_t old_size = headers_.Header(last).UncompSize;
  const std::int32_t taken = std::min(count, block_size_ - old_size);
  EngineBuffer old_bytes = DecompressBlock(last);
  EngineBuffer block(static_cast<std::size_t>(old_size) + static_cast<std::size_t>(taken));
  std::memcpy(block.data(), old_bytes.data(), static_cast<std::size_t>(old_size));
  std::memcpy(block.data() + old_size, buffer, static_cast<std::size_t>(taken));
  old_bytes.Reset();
  EngineBuffer packed;
  const Header header = CompressBlock(block.data(), old_size + taken, packed);
  const std::int64_t position = headers_.Position(last);
  WriteRecord(position, header, packed);
  compressed_size_ += std::int64_t{header.CompressedSize} - headers_.Header(last).CompressedSize;
  headers_.Set(last, header, position);
  size_ += taken;
  position_ += taken;
  ValuesChanged();
  return taken;
}

void TMVRCompressedBLOBStream::AppendBlocks(const std::uint8_t* buffer, std::int32_t count) {
  headers_.Reserve(headers_.Count() + (std::int64_t{count} + block_size_ - 1) / block_size_);
  std::int64_t position = EndOfRecords();
  SeekChecked(raw_, kAppendUnreachable, position);
  std::int32_t done = 0;
  while (done < count) {
    const std::int32_t length = std::min(block_size_, count - done);
    EngineBuffer packed;
    const Header header = CompressBlock(buffer + done, length, packed);
    WriteRecord(position, header, packed);
    // The value grows block by block, so a failure leaves every block written
    // so far consistent with the headers.
    headers_.Append(header, position);
    compressed_size_ += header.CompressedSize;
    position += header.RecordSize;
    done += length;
    size_ += length;
    position_ += length;
    current_block_ = headers_.Count() - 1;
    ValuesChanged();
  }
}

TMVRCompressedStreamBlockHeader TMVRCompressedBLOBStream::CompressBlock(const std::uint8_t* data,
                                                                        std::int32_t size,
                                                                        EngineBuffer& packed) {
  std::int32_t packed_size = 0;
  if (!CompressBuffer(comp_alg_, comp_mode_, data, size, packed, packed_size)) {
    throw EMVRException(kCompressFailed,
                        "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                        {comp_alg_, comp_mode_, size, packed_size});
  }
  Header header;
  header.CompressedSize = packed_size;
  header.UncompSize = size;
  header.Crc32 = ComputeCrc32(0, data, size);
  header.RecordSize = std::int64_t{kHeaderSize} + packed_size;
  return header;
}

void TMVRCompressedBLOBStream::WriteRecord(std::int64_t position, const Header& header,
                                           const EngineBuffer& packed) {
  SeekChecked(raw_, kRecordUnreachable, position);
  std::array<std::uint8_t, kHeaderSize> bytes{};
  header.Store(bytes.data());
  WriteChecked(bytes.data(), kHeaderSize, raw_, kHeaderWriteShort);
  WriteChecked(packed.data(), header.CompressedSize, raw_, kDataWriteShort);
}

std::int64_t TMVRCompressedBLOBStream::EndOfRecords() const {
  if (headers_.Empty()) return base_offset_;
  const std::int64_t last = headers_.Count() - 1;
  return headers_.Position(last) + headers_.Header(last).RecordSize;
}

std::int32_t TMVRCompressedBLOBStream::WriteUncompressed(const std::uint8_t* buffer, std::int32_t count) {
  raw_.Seek(CheckedAdd(base_offset_, position_, "stream position"), platform::TSeekOrigin::soBeginning);
  std::int32_t written = raw_.Write(buffer, count);
  size_ = raw_.Size() - base_offset_;
  position_ = raw_.Position() - base_offset_;
  ValuesChanged();
  return std::max(written, 0);
}

// ---- size changes ----

void TMVRCompressedBLOBStream::SetSize64(std::int64_t new_size) {
  if (new_size < 0) {
    throw EMVRException(project_errors::kInvalidBlobSize, "Invalid stream size = %d", {new_size});
  }
  if (!Compressed()) {
    raw_.SetSize64(CheckedAdd(base_offset_, new_size, "stream size"));
    size_ = new_size;
  } else if (new_size > size_) {
    Extend(new_size);
  } else if (new_size < size_) {
    Shrink(new_size);
  }
  position_ = std::min(position_, size_);
  ValuesChanged();
}

// Appends zero bytes up to `new_size`; the position is kept.
void TMVRCompressedBLOBStream::Extend(std::int64_t new_size) {
  const std::int64_t growth = new_size - size_;
  if (growth <= 0) {
    throw EMVRException(kInvalidExtension,
                        "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                        {new_size, size_, growth});
  }
  const std::int64_t saved_position = position_;
  EngineBuffer zeros(static_cast<std::size_t>(std::min<std::int64_t>(growth, block_size_)), true);
  position_ = size_;
  while (size_ < new_size) {
    auto chunk = static_cast<std::int32_t>(std::min<std::int64_t>(new_size - size_, block_size_));
    const std::int64_t before = position_;
    std::int32_t written = Write(zeros.data(), chunk);
    if (written != chunk) {
      throw EMVRException(kExtendWriteShort, kWriteMessage, {before, size_, chunk, written});
    }
  }
  position_ = saved_position;
}

void TMVRCompressedBLOBStream::Shrink(std::int64_t new_size) {
  DropCachedBlock();
  const std::int64_t full_blocks = new_size / block_size_;
  const auto rest = static_cast<std::int32_t>(new_size % block_size_);
  if (rest == 0) {
    // The records after the new last block are simply no longer referenced.
    headers_.SetCount(full_blocks);
  } else {
    EngineBuffer old_bytes = DecompressBlock(full_blocks);
    EngineBuffer packed;
    Header header = CompressBlock(old_bytes.data(), rest, packed);
    old_bytes.Reset();
    const std::int64_t position = headers_.Position(full_blocks);
    headers_.SetCount(full_blocks + 1);
    raw_.SetSize64(position);
    const std::int64_t cut = raw_.Size();
    if (cut != position) throw EMVRException(kShrinkCutMissed, kInvalidSizeMessage, {cut, position});
    const std::int64_t end = raw_.Seek(std::int64_t{0}, platform::TSeekOrigin::soEnd);
    if (end != position) throw EMVRException(kShrinkEndUnreachable, kSeekMessage, {position, end, cut});
    std::array<std::uint8_t, kHeaderSize> bytes{};
    header.Store(bytes.data());
    if (raw_.Write(bytes.data(), kHeaderSize) != kHeaderSize) {
      throw EMVRException(kShrinkHeaderShort, "Error writing to stream");
    }
    if (raw_.Write(packed.data(), header.CompressedSize) != header.CompressedSize) {
      throw EMVRException(kShrinkDataShort, "Error writing to stream");
    }
    headers_.Set(full_blocks, header, position);
  }
  size_ = new_size;
  compressed_size_ = 0;
  for (std::int64_t block = 0; block < headers_.Count(); ++block) {
    compressed_size_ += headers_.Header(block).CompressedSize;
  }
  current_block_ = std::max<std::int64_t>(headers_.Count() - 1, 0);
}

// Refreshes what follows from the size and the headers; compressed_size_ is
// kept up to date by the code that changes headers.
void TMVRCompressedBLOBStream::ValuesChanged() {
  if (!Compressed()) compressed_size_ = size_;
  compression_rate_ = (Compressed() && size_ > 0)
                          ? (1.0 - static_cast<double>(compressed_size_) / static_cast<double>(size_)) * 100.0
                          : 0.0;
  descriptor_.BlockCount = headers_.Count();
  descriptor_.UncompressedSize = size_;
}

}  // namespace mvr
