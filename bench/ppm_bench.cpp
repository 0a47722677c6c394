// PPM coder throughput per mode on 4 MiB of mixed data (text, random bytes,
// runs in 4 KiB pieces), encode and decode, in MB/s of uncompressed data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "engine/common/memory_manager.h"
#include "engine/compression/ppm_coder.h"

namespace {

// One set of PpmEncode arguments. The benchmark argument is an index into kModes, not an order or
// a memory size.
struct Mode {
  int order;
  int memory_mib;
};
// Entry 0 only keeps the index equal to the mode number: the registrations run 1 to 9, so {0, 0}
// is never passed to the coder. Changing the length of the table means changing both DenseRange
// calls.
constexpr Mode kModes[10] = {{0, 0},  {2, 2},  {3, 3},   {4, 7},    {5, 16},
                             {7, 22}, {8, 25}, {10, 40}, {13, 100}, {16, 100}};

// Built on the first call and shared by both benchmarks, which call it before their timed loops.
// The fixed seed makes repeated runs work on the same bytes.
const std::vector<std::uint8_t>& MixedData() {
  static const std::vector<std::uint8_t> data = [] {
    static constexpr std::string_view kWords[] = {"page ",  "block ", "table ", "index ",  "record ",
                                                  "value ", "the ",   "data ",  "engine\n"};
    constexpr std::size_t kSize = 4u << 20;
    std::mt19937 rng(42);
    std::vector<std::uint8_t> bytes;
    // The extra piece leaves room for a filler that runs past its end, so the vector does not
    // reallocate while it is built.
    bytes.reserve(kSize + 4096);
    while (bytes.size() < kSize) {
      std::size_t end = bytes.size() + 4096;
      // The size is a multiple of 4096 here, so the quotient is the piece number: 0 is text, 1
      // random, 2 runs, 3 text again.
      switch ((bytes.size() / 4096) % 3) {
        case 0:
          while (bytes.size() < end) {
            std::string_view word = kWords[rng() % std::size(kWords)];
            bytes.insert(bytes.end(), word.begin(), word.end());
          }
          break;
        case 1:
          while (bytes.size() < end) bytes.push_back(static_cast<std::uint8_t>(rng()));
          break;
        default:
          // Each insert adds 1 to 200 copies of a value from 0 to 3.
          while (bytes.size() < end)
            bytes.insert(bytes.end(), 1 + rng() % 200, static_cast<std::uint8_t>(rng() % 4));
          break;
      }
      // Cuts what ran over. A 5-byte word begun 2 bytes before the end leaves 3 too many, and
      // without the cut the next piece number would be computed from an unaligned size.
      bytes.resize(end);
    }
    bytes.resize(kSize);
    return bytes;
  }();
  return data;
}

void BM_PpmEncode(benchmark::State& state) {
  const Mode& mode = kModes[state.range(0)];
  const auto& data = MixedData();
  std::int32_t size = 0;
  for (auto _ : state) {
    // A fresh buffer per pass, so its allocation and release are part of the measured time.
    mvr::EngineBuffer out;
    if (!mvr::PpmEncode(data.data(), static_cast<std::int32_t>(data.size()), mode.order, mode.memory_mib, out,
                        size)) {
      state.SkipWithError("encode failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
  // Packed size over plain size, from the last pass: 1 MiB out of 4 MiB gives 0.25.
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(data.size());
}

void BM_PpmDecode(benchmark::State& state) {
  const Mode& mode = kModes[state.range(0)];
  const auto& data = MixedData();
  // Packed once, ahead of the loop, so encoding stays out of the decode time.
  mvr::EngineBuffer packed;
  std::int32_t packed_size = 0;
  if (!mvr::PpmEncode(data.data(), static_cast<std::int32_t>(data.size()), mode.order, mode.memory_mib,
                      packed, packed_size)) {
    state.SkipWithError("encode failed");
    return;
  }
  for (auto _ : state) {
    mvr::EngineBuffer out;
    std::int32_t size = 0;
    // The size is compared too, so that a short result cannot pass as a fast decode.
    if (!mvr::PpmDecode(packed.data(), packed_size, static_cast<std::int32_t>(data.size()), out, size) ||
        size != static_cast<std::int32_t>(data.size())) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(data.size()));
}

BENCHMARK(BM_PpmEncode)->DenseRange(1, 9)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PpmDecode)->DenseRange(1, 9)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
