// Peak memory of a real `mvrdb pack` of a 200 MB movie (cipher Rijndael_256
// and no cipher, ZLIB mode 6, the field's block of 102400 bytes), measured
// by /usr/bin/time for that process alone. The aim: 64 MiB plus one block,
// whatever the movie's size. Prints the peak, the limit and their ratio.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMovieSize = 200u * 1000 * 1000;
constexpr std::size_t kBlock = 102400;
constexpr double kLimitBytes = 64.0 * 1024 * 1024 + kBlock;
constexpr const char* kPasswordVariable = "MVR_PACK_BENCH_PASSWORD=abc123def4567";

std::string Scratch(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("mvr_pack_bench_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

// Movie-like bytes, a piece at a time: the signature, then runs of
// structure with noise (about half of it compresses away).
const std::string& MovieFile() {
  static const std::string path = [] {
    std::string file = Scratch("movie.swf");
    std::ofstream out(file, std::ios::binary);
    std::vector<char> piece(1 << 20);
    std::uint32_t state = 12345;
    for (std::size_t at = 0; at < kMovieSize; at += piece.size()) {
      const std::size_t size = std::min(piece.size(), kMovieSize - at);
      for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        const std::size_t offset = at + i;
        piece[i] = static_cast<char>((offset % 64 < 40) ? offset / 64 : state >> 24);
      }
      if (at == 0) std::copy_n("FWS", 3, piece.data());
      out.write(piece.data(), static_cast<std::streamsize>(size));
    }
    return file;
  }();
  return path;
}

// Runs the command under /usr/bin/time; the peak resident KiB, or -1.
long PeakKiB(std::vector<std::string> command) {
  const std::string report = Scratch("peak");
  std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", report};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string variable = kPasswordVariable;
  char* envp[] = {variable.data(), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp) != 0 ||
      waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  std::ifstream in(report);
  long kib = -1;
  in >> kib;
  std::filesystem::remove(report);
  return kib;
}

#ifdef MVR_MVRDB_BINARY
void BM_PackPeakMemory(benchmark::State& state, std::vector<std::string> cipher_options) {
  const std::string out = Scratch("ya.rar");
  long peak_kib = 0;
  for (auto _ : state) {
    std::vector<std::string> command = {MVR_MVRDB_BINARY, "pack", out, MovieFile(), "--force"};
    command.insert(command.end(), cipher_options.begin(), cipher_options.end());
    const long kib = PeakKiB(command);
    if (kib < 0) {
      state.SkipWithError("mvrdb pack under /usr/bin/time failed");
      break;
    }
    peak_kib = std::max(peak_kib, kib);
  }
  std::filesystem::remove(out);
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["limit_MiB"] = kLimitBytes / (1024.0 * 1024.0);
  state.counters["peak_over_limit"] = static_cast<double>(peak_kib) * 1024.0 / kLimitBytes;
}

BENCHMARK_CAPTURE(BM_PackPeakMemory, Rijndael_256,
                  std::vector<std::string>{"--password-env", "MVR_PACK_BENCH_PASSWORD"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_PackPeakMemory, Plain, std::vector<std::string>{"--plain"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
#endif

struct RemoveMovie {
  ~RemoveMovie() { std::filesystem::remove(Scratch("movie.swf")); }
} remove_movie;

}  // namespace

BENCHMARK_MAIN();
