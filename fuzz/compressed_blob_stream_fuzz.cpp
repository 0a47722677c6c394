// Opening and reading a compressed BLOB stream over arbitrary raw bytes.
// Input: a 16-byte prefix chooses the descriptor and the read pattern, the
// rest is the raw stream.
//   0      algorithm (mod 3: PPM blocks are the buffer fuzzer's)   1 mode
//   2-3    block size (1..8192)         4      block count (mod 64)
//   5      flags: bit 0 tolerant, bit 1 write after reading
//   6-7    read piece (1..65536)        8-15   seek targets (four int16)
// Every input runs twice, decoding on the reading thread and on a pool of 8
// decoders: both runs must read the same bytes and fail at the same place
// with the same code.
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

Outcome Run(const std::uint8_t* data, std::size_t size, mvr::TMVRBlockExecutor* executor) {
  mvr::TMVRBLOBStreamDescriptor descriptor;
  descriptor.CompAlg = data[0] % 3;
  descriptor.CompMode = data[1];
  descriptor.BlockSize = 1 + mvr::LoadLE<std::uint16_t>(data + 2) % 8192;
  descriptor.BlockCount = data[4] % 64;
  descriptor.UncompressedSize = static_cast<std::int64_t>(size - 16) - (data[4] % 8);
  const bool tolerant = (data[5] & 1) != 0;
  const bool write_after = (data[5] & 2) != 0;
  const std::int32_t piece = 1 + mvr::LoadLE<std::uint16_t>(data + 6);

  Outcome outcome;
  mvr::TMVRMemoryStream raw;
  raw.Write(data + 16, static_cast<std::int32_t>(size - 16));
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
    if (write_after && descriptor.CompMode >= 1 && descriptor.CompMode <= 9 && descriptor.CompAlg != 3) {
      stream.Seek(std::int64_t{0}, platform::TSeekOrigin::soEnd);
      stream.Write(data + 16, static_cast<std::int32_t>(std::min<std::size_t>(size - 16, 3000)));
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
