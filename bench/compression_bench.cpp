// Reading a 32 MiB BLOB value through the compressed BLOB stream against the
// bare cost of the same blocks (zlib's uncompress plus the checksum), both in
// this run; the ratio benchmark reports stream time / bare time. BZIP and PPM
// stream reads and the checksum's throughput sit beside it.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/compression/compressed_blob_stream.h"
#include "engine/compression/compression.h"
#include "engine/compression/memory_stream.h"

namespace mvr {
namespace {

// Measures how fast a compressed 32 MiB value decodes through the BLOB stream. Stored compresses
// the value into memory on first use and keeps the result, so the timed loops only read.
// ReadThroughStream and BareInflate decode the same stored bytes, one through the stream class and
// the other by walking the block headers with zlib directly. Both fill the one buffer Output
// returns, and StreamRead compares it with the source after its loop. The two checksum benchmarks
// run over the uncompressed value instead.
constexpr std::int32_t kValueSize = 32 << 20;
// The value divides into 327 full blocks of 102400 bytes and a last one of 69632.
constexpr std::int32_t kBlockSize = 102400;

// Fixed mixed-compressibility data: runs of words, of random bytes, of a
// small alphabet and of one repeated byte, in segments of 4..64 KiB.
const std::vector<std::uint8_t>& MixedValue() {
  // Built once, on first use. The fixed seed gives the same bytes in each run, so stored sizes and
  // times can be compared between runs.
  static const std::vector<std::uint8_t> value = [] {
    static constexpr std::array<const char*, 12> kWords = {"engine ", "page ",  "record ", "blob ",
                                                           "stream ", "index ", "table ",  "cursor ",
                                                           "movie ",  "sound ", "field ",  "value "};
    std::mt19937 rng(20261218);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kValueSize);
    while (bytes.size() < static_cast<std::size_t>(kValueSize)) {
      // The length is 4096 to 65535 bytes, and the last segment is cut so that the value ends at
      // exactly kValueSize.
      std::size_t segment = 4096 + rng() % 61440;
      std::size_t end = std::min(bytes.size() + segment, static_cast<std::size_t>(kValueSize));
      switch (rng() % 4) {
        case 0:
          while (bytes.size() < end) {
            // The test on end inside the word loop cuts a word short at the segment's end; without
            // it the last word could run past kValueSize.
            for (const char* c = kWords[rng() % kWords.size()]; *c != 0 && bytes.size() < end; ++c)
              bytes.push_back(*c);
          }
          break;
        case 1:
          while (bytes.size() < end) bytes.push_back(static_cast<std::uint8_t>(rng()));
          break;
        case 2:
          while (bytes.size() < end) bytes.push_back(static_cast<std::uint8_t>('A' + rng() % 6));
          break;
        default:
          // The random byte is drawn once and fills the whole segment.
          bytes.resize(end, static_cast<std::uint8_t>(rng()));
          break;
      }
    }
    return bytes;
  }();
  return value;
}

// The value stored once per algorithm, with the blocks' positions for the bare baseline.
struct StoredValue {
  TMVRMemoryStream raw;
  TMVRBLOBStreamDescriptor descriptor;
  bool ok = false;
};

StoredValue& Stored(std::uint8_t algorithm, std::uint8_t mode) {
  // The slot depends on the algorithm alone, so the mode of the first call is kept and a later
  // call with another mode gets the same stored value. Algorithm numbers must stay below 4.
  static std::array<std::unique_ptr<StoredValue>, 4> cache;
  auto& slot = cache[algorithm];
  if (!slot) {
    slot = std::make_unique<StoredValue>();
    TMVRBLOBStreamDescriptor descriptor;
    descriptor.BlockSize = kBlockSize;
    descriptor.CompAlg = algorithm;
    descriptor.CompMode = mode;
    try {
      TMVRCompressedBLOBStream writer(slot->raw, descriptor, true, false);
      writer.Write(MixedValue().data(), kValueSize);
      // Taken after the write, because BareInflate loops over the BlockCount it carries and the
      // readers are opened with it.
      slot->descriptor = writer.Descriptor();
      slot->ok = true;
    } catch (const std::exception&) {
      // The failure is cached too: the slot stays filled, so later calls do not try the coder
      // again and StreamRead skips the benchmark.
      slot->ok = false;
    }
  }
  return *slot;
}

void ReadThroughStream(StoredValue& stored, std::uint8_t* out) {
  // All passes share one memory stream, so it is rewound before a new reader is built on it.
  // Building the reader is part of the timed work.
  stored.raw.SetPosition(0);
  TMVRCompressedBLOBStream reader(stored.raw, stored.descriptor, false, false);
  std::int64_t done = 0;
  while (done < kValueSize) {
    std::int32_t n = reader.Read(out + done, kBlockSize);
    // A read that yields nothing before the value is complete would loop forever.
    if (n <= 0) std::abort();
    done += n;
  }
}

// The same blocks with nothing but zlib and the checksum around them.
void BareInflate(StoredValue& stored, std::uint8_t* out) {
  const std::uint8_t* raw = stored.raw.Memory();
  std::int64_t position = 0;
  std::int64_t done = 0;
  for (std::int64_t block = 0; block < stored.descriptor.BlockCount; ++block) {
    auto header = TMVRCompressedStreamBlockHeader::Load(raw + position);
    // Goes in as the room for the block and comes back from uncompress as the bytes produced,
    // which the checksum and done then use.
    uLongf length = static_cast<uLongf>(header.UncompSize);
    if (uncompress(out + done, &length, raw + position + 20, static_cast<uLong>(header.CompressedSize)) !=
        Z_OK) {
      std::abort();
    }
    // The checksum covers the uncompressed bytes, so it can only be checked after inflating.
    if (ComputeCrc32(0, out + done, static_cast<std::int64_t>(length)) != header.Crc32) std::abort();
    done += static_cast<std::int64_t>(length);
    // The payload starts 20 bytes into the record, but the step to the next header is the record's
    // own size.
    position += header.RecordSize;
  }
}

std::vector<std::uint8_t>& Output() {
  // Allocated and zeroed once, so passes after the first call do not pay for fresh memory.
  static std::vector<std::uint8_t> out(kValueSize);
  return out;
}

void StreamRead(benchmark::State& state, std::uint8_t algorithm, std::uint8_t mode) {
  StoredValue& stored = Stored(algorithm, mode);
  if (!stored.ok) {
    // Returning here also avoids the comparison below, which would look at whatever an earlier
    // benchmark left in Output.
    state.SkipWithError("the algorithm's coder is not available");
    return;
  }
  for (auto _ : state) {
    ReadThroughStream(stored, Output().data());
    benchmark::DoNotOptimize(Output().data());
  }
  // Checks the last pass only, outside the timed loop.
  if (std::memcmp(Output().data(), MixedValue().data(), kValueSize) != 0)
    state.SkipWithError("value differs");
  // Counts uncompressed bytes, so the rates of different algorithms compare directly.
  state.SetBytesProcessed(state.iterations() * std::int64_t{kValueSize});
  state.counters["stored_MiB"] = static_cast<double>(stored.raw.Size()) / (1 << 20);
}

void BM_ZlibStreamRead(benchmark::State& state) { StreamRead(state, kCompressionZlib, 1); }
void BM_BzipStreamRead(benchmark::State& state) { StreamRead(state, kCompressionBzip, 1); }
void BM_PpmStreamRead(benchmark::State& state) { StreamRead(state, kCompressionPpm, 1); }

void BM_ZlibBareInflate(benchmark::State& state) {
  StoredValue& stored = Stored(kCompressionZlib, 1);
  for (auto _ : state) {
    BareInflate(stored, Output().data());
    benchmark::DoNotOptimize(Output().data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kValueSize});
}

// Alternates the two in each iteration and reports stream time / bare time.
void BM_ZlibStreamOverBareRatio(benchmark::State& state) {
  StoredValue& stored = Stored(kCompressionZlib, 1);
  using Clock = std::chrono::steady_clock;
  Clock::duration stream_time{}, bare_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    ReadThroughStream(stored, Output().data());
    auto t1 = Clock::now();
    BareInflate(stored, Output().data());
    auto t2 = Clock::now();
    stream_time += t1 - t0;
    bare_time += t2 - t1;
  }
  // Divides the summed times, so long iterations weigh more than in a mean of ratios; 1.2 means
  // the stream adds a fifth to the bare cost.
  state.counters["ratio"] =
      std::chrono::duration<double>(stream_time).count() / std::chrono::duration<double>(bare_time).count();
}

void BM_ComputeCrc32(benchmark::State& state) {
  const auto& value = MixedValue();
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = ComputeCrc32(0, value.data(), kValueSize);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kValueSize});
}

// The byte-at-a-time table form, for scale.
void BM_TableCrc32(benchmark::State& state) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // Eight shifts per entry with the reflected CRC-32 polynomial. For i = 128, seven plain
      // shifts reach 1 and the eighth gives 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  const auto& value = MixedValue();
  for (auto _ : state) {
    std::uint32_t crc = 0;
    // The register starts at 0 and is not inverted at the end, unlike standard CRC-32, so this
    // loop serves for speed and not for its value.
    for (std::int32_t i = 0; i < kValueSize; ++i) crc = table[(crc ^ value[i]) & 0xFF] ^ (crc >> 8);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kValueSize});
}

BENCHMARK(BM_ZlibStreamRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibBareInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibStreamOverBareRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BzipStreamRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpmStreamRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComputeCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableCrc32)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mvr

BENCHMARK_MAIN();
