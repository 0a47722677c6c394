// Opening and reading a compressed BLOB stream over arbitrary raw bytes.
// Input: a 16-byte prefix chooses the descriptor and the read pattern, the
// rest is the raw stream.
//   0      algorithm (mod 4)             1 mode
//   2-3    block size (1..8192)         4      block count (mod 64)
//   5      flags: bit 0 tolerant, bit 1 write after reading
//   6-7    read piece (1..65536)        8-15   seek targets (four int16)
// A PPM block's first word names its model memory (up to 256 MiB, zeroed
// for every block); the harness keeps it at 1..4 MiB in every block it can
// find so that a run stays fast, and writes with PPM modes 1..4 only.
// Every input runs twice, decoding on the reading thread and on a pool of 8
// decoders: both runs must read the same bytes and fail at the same place
// with the same code.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/compression/block_decoder_pool.h"
#include "engine/compression/compressed_blob_stream.h"
#include "engine/compression/memory_stream.h"
#include "platform/exception.h"

namespace {

// What one run saw: every read's count, position and bytes, and the code of
// the failure that ended it (0: none).
struct Outcome {
  std::vector<std::int64_t> steps;
  std::vector<std::uint8_t> bytes;
  std::int32_t code = 0;
  bool operator==(const Outcome&) const = default;
};

void ReadAll(mvr::TMVRCompressedBLOBStream& stream, std::int32_t piece, Outcome& outcome) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(piece));
  for (int guard = 0; guard < 100000; ++guard) {
    const std::int64_t before = stream.Position();
    std::int32_t n = stream.Read(buffer.data(), piece);
    if (n < 0 || n > piece || stream.Position() != before + n) std::abort();
    if (n > 0 && stream.Position() > stream.Size()) std::abort();
    outcome.steps.push_back(n);
    outcome.steps.push_back(stream.Position());
    outcome.bytes.insert(outcome.bytes.end(), buffer.begin(), buffer.begin() + n);
    if (n == 0) return;
  }
}

// Walks the block records of the raw stream (20-byte header, then
// CompressedSize bytes) and bounds the model memory of each PPM block.
void BoundPpmMemory(std::uint8_t* raw, std::size_t size) {
  constexpr std::size_t kHeader = 20;
  std::size_t position = 0;
  for (int block = 0; block < 64 && position + kHeader + 4 <= size; ++block) {
    const std::int32_t packed = mvr::LoadLE<std::int32_t>(raw + position);
    if (packed < 4 || static_cast<std::size_t>(packed) > size - position - kHeader) return;
    std::uint8_t* word_bytes = raw + position + kHeader;
    std::uint32_t word = mvr::LoadLE<std::uint32_t>(word_bytes);
    word = (word & ~0xFF0u) | ((word >> 4) & 3u) << 4;
    mvr::StoreLE(word_bytes, word);
    position += kHeader + static_cast<std::size_t>(packed);
  }
}

// Every block is compressed on its own by a fresh coder whose memory is set
// by the mode, not by the block: BZIP about 1 MB more per mode step, PPM
// modes 1..4 2..16 MiB zeroed. 3000 one-byte blocks thus cost seconds a run,
// so a write crosses a few block boundaries only.
std::int32_t WriteSize(std::size_t available, std::int32_t block_size) {
  constexpr std::size_t kMaxWrite = 3000;
  constexpr std::size_t kMaxBlocks = 4;
  return static_cast<std::int32_t>(
      std::min({available, kMaxWrite, kMaxBlocks * static_cast<std::size_t>(block_size)}));
}

Outcome Run(const std::uint8_t* data, std::size_t size, mvr::TMVRBlockExecutor* executor) {
  mvr::TMVRBLOBStreamDescriptor descriptor;
  descriptor.CompAlg = data[0] % 4;
  descriptor.CompMode = data[1];
  if (descriptor.CompAlg == 3) descriptor.CompMode = static_cast<std::uint8_t>(1 + data[1] % 4);
  descriptor.BlockSize = 1 + mvr::LoadLE<std::uint16_t>(data + 2) % 8192;
  descriptor.BlockCount = data[4] % 64;
  descriptor.UncompressedSize = static_cast<std::int64_t>(size - 16) - (data[4] % 8);
  const bool tolerant = (data[5] & 1) != 0;
  const bool write_after = (data[5] & 2) != 0;
  const std::int32_t piece = 1 + mvr::LoadLE<std::uint16_t>(data + 6);

  std::vector<std::uint8_t> stored(data + 16, data + size);
  if (descriptor.CompAlg == 3) BoundPpmMemory(stored.data(), stored.size());
  Outcome outcome;
  mvr::TMVRMemoryStream raw;
  raw.Write(stored.data(), static_cast<std::int32_t>(stored.size()));
  raw.SetPosition(0);
  try {
    mvr::TMVRCompressedBLOBStream stream(raw, descriptor, false, tolerant);
    stream.SetBlockExecutor(executor);
    ReadAll(stream, piece, outcome);
    for (int i = 0; i < 4; ++i) {
      stream.Seek(std::int64_t{mvr::LoadLE<std::int16_t>(data + 8 + 2 * i)},
                  platform::TSeekOrigin::soCurrent);
      ReadAll(stream, piece, outcome);
    }
    if (write_after && descriptor.CompMode >= 1 && descriptor.CompMode <= 9) {
      stream.Seek(std::int64_t{0}, platform::TSeekOrigin::soEnd);
      stream.Write(data + 16, WriteSize(size - 16, descriptor.BlockSize));
      stream.SetSize64(stream.Size() / 2);
      stream.SetPosition(0);
      ReadAll(stream, piece, outcome);
    }
  } catch (const mvr::EMVRException& error) {
    // Damaged input is reported with an engine error; that is the expected outcome.
    outcome.code = error.NativeError();
  } catch (const platform::Exception&) {
    outcome.code = -1;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  static mvr::TMVRBlockDecoderPool pool(8);
  if (!(Run(data, size, nullptr) == Run(data, size, &pool))) std::abort();
  return 0;
}
