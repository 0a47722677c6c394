// Extracting a movie the way the player does (database component, table,
// field, CreateBlobStream into memory), cipher Rijndael_256, blocks of
// 102400 bytes:
//   BM_ExtractOverBareRatio       a 64 MiB ZLIB 6 movie against the bare work
//                                 underneath in one thread, measured in the same
//                                 run: AES-256 decryption of as many bytes as the
//                                 file holds plus zlib inflating the movie's
//                                 blocks (aim: 0.6 or less with the decoder pool);
//   BM_ExtractOverOneThreadRatio  each of ZLIB 6, BZIP 9 (64 MiB) and PPM 6
//                                 (16 MiB) against the same extract with one
//                                 decoder thread (aim for BZIP and PPM: 0.35 or
//                                 less on 4 or more cores);
//   BM_ExtractPeakMemory          `mvrdb extract` of each, its peak resident
//                                 memory against the movie + 32 MiB.
#include <benchmark/benchmark.h>
#include <crypto++/aes.h>
#include <crypto++/modes.h>
#include <crypto++/rijndael.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/table.h"
#include "engine/compression/compression.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "platform/memory_stream.h"

namespace {

// Times the extraction of a movie from an encrypted database file and sets it against simpler work
// on the same amount of data. Shared builds one Fixture per compression algorithm, which writes
// the database file and prepares the inputs of the bare work before a timed loop starts. Extract
// then opens that file through the components and reads the movie into the fixture's buffer, while
// BareDecrypt and BareInflate do the cipher and zlib work alone. The in-process extract benchmarks
// hold a TMVREngineScope around their calls; the memory benchmark starts a separate process on the
// same file.
constexpr std::size_t kBlock = 102400;
constexpr std::int32_t kReadChunk = 16 << 20;  // as mvrdb extract reads
constexpr const char* kPassword = "abc123def4567";

struct MovieKind {
  std::uint8_t algorithm;
  std::uint8_t mode;
  std::size_t size;
};
constexpr MovieKind kZlib{mvr::kCompressionZlib, 6, 64u << 20};
constexpr MovieKind kBzip{mvr::kCompressionBzip, 9, 64u << 20};
constexpr MovieKind kPpm{mvr::kCompressionPpm, 6, 16u << 20};

MovieKind KindOf(std::int64_t algorithm) {
  // Any number other than BZIP's or PPM's falls back to the ZLIB movie.
  return algorithm == mvr::kCompressionBzip ? kBzip : algorithm == mvr::kCompressionPpm ? kPpm : kZlib;
}

std::vector<std::uint8_t> MovieBytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // Each 64-byte group holds 40 copies of its own number's low byte, then 24 pseudo-random
    // bytes, so the movie compresses but not to almost nothing. Byte 130 is the third of group 2
    // and has the value 2; byte 170 is at place 42 of that group and is random. The top byte of
    // the state is used because the low bits of such a generator repeat after short periods.
    bytes[i] = (i % 64 < 40) ? static_cast<std::uint8_t>(i / 64) : static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// Building a Fixture creates its database file and destroying it removes the file, so it must
// outlive the benchmarks that read it.
struct Fixture {
  MovieKind kind;
  std::string file;
  std::vector<std::uint8_t> movie;
  std::vector<std::vector<std::uint8_t>> blocks;  // ZLIB: the movie deflated block by block
  std::vector<std::uint8_t> encrypted;            // as many bytes as the file
  // Extract and BareInflate both write here, so neither is timed allocating its output.
  std::vector<std::uint8_t> out;

  explicit Fixture(MovieKind movie_kind)
      : kind(movie_kind), movie(MovieBytes(movie_kind.size)), out(movie_kind.size) {
    // The process id and the algorithm keep concurrent runs and the different movies from sharing
    // a file.
    file = (std::filesystem::temp_directory_path() /
            ("mvr_extract_bench_" + std::to_string(::getpid()) + "_" + std::to_string(kind.algorithm)))
               .string();
    // The cipher id is given only when the file is created; Extract supplies just the password
    // text.
    mvr::TMVRPassword password(kPassword, 1);
    mvr::DatabaseCatalog::CreateDatabase(file, password);
    {
      // The inner block destroys the table and then the catalog before the file's size is taken
      // and before Extract opens the file.
      mvr::DatabaseCatalog catalog(file, password, false);
      mvr::TMVRFieldDefs fields;
      mvr::TMVRFieldDef& flash = fields.AddField("flash", 31);
      flash.BlobCompressionAlgorithm = kind.algorithm;
      flash.BlobCompressionMode = kind.mode;
      auto table = mvr::TMVRDiskTable::Create(catalog, "baby", fields, {}, {}, 0);
      auto record = table->NewRecordBuffer();
      auto writer = table->OpenBlobStream(0, record, 0, true);
      // Each step writes a full MiB with no clipping, so a movie's size must be a whole number of
      // MiB.
      for (std::size_t done = 0; done < movie.size(); done += 1 << 20) {
        writer.Blob->WriteBuffer(movie.data() + done, 1 << 20);
      }
      // The written stream is stored into field 0 before the insert, which takes the record as it
      // then stands. The buffer is released last.
      table->BlobManager()->StoreBlobValue(record, 0, writer);
      table->InsertRecord(0, record);
      table->ReleaseRecordBuffer(record);
    }
    // Other algorithms leave blocks empty, so BareInflate would do nothing for them.
    if (kind.algorithm == mvr::kCompressionZlib) {
      for (std::size_t at = 0; at < movie.size(); at += kBlock) {
        const std::size_t size = std::min(kBlock, movie.size() - at);
        // The worst-case size goes in and compress2 replaces it with the actual one, to which the
        // block is then cut. The 64 MiB movie gives 655 full blocks and one of 36864 bytes.
        uLongf length = compressBound(size);
        std::vector<std::uint8_t> block(length);
        compress2(block.data(), &length, movie.data() + at, size, 6);
        block.resize(length);
        blocks.push_back(std::move(block));
      }
    }
    // The filler does not matter, since the cost of decrypting depends on the number of bytes and
    // not on their values.
    encrypted.assign(std::filesystem::file_size(file), 0x5A);
  }
  ~Fixture() { std::filesystem::remove(file); }

  // `threads` decoder threads; 0: the engine's default.
  void Extract(int threads) {
    // The setting belongs to the engine and not to this extract, so it is set on each call;
    // otherwise the one-thread pass would carry over into the next default one.
    mvr::TMVREngine::SetDecoderThreads(threads);
    platform::TComponent form;
    // Both components are created with form as their owner and are not deleted here. The blob is a
    // later local than form, so it goes out of scope first.
    auto* database = new mvr::TMVRDatabase(&form);
    database->SetDatabaseName("learn2");
    database->SetDatabaseFileName(file);
    database->SetPassword(kPassword);
    database->SetDisableTempFiles(true);
    database->Open();
    auto* table = new mvr::TMVRTable(&form);
    // Must be the name set on the database above, as it is the table's only link to it here.
    table->SetDatabaseName("learn2");
    table->SetTableName("baby");
    table->Open();
    auto blob = table->CreateBlobStream(table->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
    const auto size = static_cast<std::int64_t>(kind.size);
    // The out buffer has exactly the size of the movie, so a different length stops the run before
    // anything is read.
    if (blob->Size() != size) std::abort();
    for (std::int64_t done = 0; done < size;) {
      // The request is limited to what is left. The minimum is taken in 64 bits and is at most 16
      // MiB, so the cast loses nothing.
      std::int32_t n = blob->Read(out.data() + done,
                                  static_cast<std::int32_t>(std::min<std::int64_t>(kReadChunk, size - done)));
      if (n <= 0) std::abort();
      done += n;
    }
  }

  void BareDecrypt() {
    // The key and the zero IV are arbitrary: the output is never looked at, and each pass decrypts
    // in place what the last one left.
    std::vector<std::uint8_t> key(32, 0x11), iv(16, 0);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(key.data(), key.size(), iv.data());
    // CBC works on whole 16-byte blocks, so a tail is dropped: 4100 bytes would give 4096.
    const std::size_t whole = encrypted.size() / 16 * 16;
    aes.ProcessData(encrypted.data(), encrypted.data(), whole);
  }

  void BareInflate() {
    std::size_t done = 0;
    for (const auto& block : blocks) {
      // The room left for this block, which uncompress replaces with the size it produced. For the
      // last block of the ZLIB movie it is 36864.
      uLongf length = static_cast<uLongf>(std::min(kBlock, out.size() - done));
      if (uncompress(out.data() + done, &length, block.data(), block.size()) != Z_OK) std::abort();
      done += length;
    }
  }
};

// Keyed by algorithm alone. The benchmarks call it before their loops, so the slow build is not
// timed, and the static map keeps the files until the process exits normally.
Fixture& Shared(MovieKind kind) {
  static std::map<std::uint8_t, std::unique_ptr<Fixture>> fixtures;
  auto& fixture = fixtures[kind.algorithm];
  if (!fixture) fixture = std::make_unique<Fixture>(kind);
  return *fixture;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ExtractThroughComponents(benchmark::State& state) {
  mvr::TMVREngineScope engine;
  Fixture& f = Shared(kZlib);
  for (auto _ : state) f.Extract(static_cast<int>(state.range(0)));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kZlib.size));
}

void BM_BareDecryptPlusInflate(benchmark::State& state) {
  Fixture& f = Shared(kZlib);
  for (auto _ : state) {
    f.BareDecrypt();
    f.BareInflate();
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kZlib.size));
}

// Alternates the two in each iteration and reports extract time / bare time.
void BM_ExtractOverBareRatio(benchmark::State& state) {
  mvr::TMVREngineScope engine;
  Fixture& f = Shared(kZlib);
  using Clock = std::chrono::steady_clock;
  Clock::duration extract_time{}, bare_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The time covers opening the database and table and tearing them down as well as reading.
    f.Extract(0);
    auto t1 = Clock::now();
    f.BareDecrypt();
    f.BareInflate();
    auto t2 = Clock::now();
    extract_time += t1 - t0;
    bare_time += t2 - t1;
  }
  // A ratio of totals; below 1, the extract with its decoder threads beats the bare work done in
  // one thread.
  state.counters["ratio"] = Seconds(extract_time) / Seconds(bare_time);
}

// Alternates the extract with the engine's default decoder threads and with
// one thread; reports default time / one-thread time.
void BM_ExtractOverOneThreadRatio(benchmark::State& state) {
  mvr::TMVREngineScope engine;
  Fixture& f = Shared(KindOf(state.range(0)));
  using Clock = std::chrono::steady_clock;
  Clock::duration pooled_time{}, single_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    f.Extract(0);
    auto t1 = Clock::now();
    f.Extract(1);
    auto t2 = Clock::now();
    pooled_time += t1 - t0;
    single_time += t2 - t1;
  }
  state.counters["ratio"] = Seconds(pooled_time) / Seconds(single_time);
  // Decimal megabytes of movie per second: three passes over 64 MiB in 1.5 s give about 134.
  state.counters["pooled_MBps"] =
      static_cast<double>(f.kind.size) * static_cast<double>(state.iterations()) / Seconds(pooled_time) / 1e6;
  state.counters["one_thread_MBps"] =
      static_cast<double>(f.kind.size) * static_cast<double>(state.iterations()) / Seconds(single_time) / 1e6;
}

// One run per compression algorithm, three iterations each.
void OverAlgorithms(benchmark::internal::Benchmark* bench) {
  bench->ArgName("alg")
      ->Arg(mvr::kCompressionZlib)
      ->Arg(mvr::kCompressionBzip)
      ->Arg(mvr::kCompressionPpm)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
}

#ifdef MVR_MVRDB_BINARY
// Runs `mvrdb extract` under /usr/bin/time, which reports the peak resident
// memory of that process alone (the benchmark's own buffers do not count).
void BM_ExtractPeakMemory(benchmark::State& state) {
  Fixture& f = Shared(KindOf(state.range(0)));
  const std::string out = f.file + ".movie";
  const std::string report = f.file + ".peak";
  // This is the child's whole environment. The command line names only the variable, so the
  // password itself does not appear among the arguments.
  std::string password = std::string("MVR_EXTRACT_BENCH_PASSWORD=") + kPassword;
  long peak_kib = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {
        "/usr/bin/time", "-f",   "%M",    "-o", report, MVR_MVRDB_BINARY, "extract",
        f.file,          "baby", "flash", "-o", out,    "--password-env", "MVR_EXTRACT_BENCH_PASSWORD"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay alive and unchanged until the
    // spawn. The list must end in a null pointer.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* envp[] = {password.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    // posix_spawn does not search PATH, so argv[0] is a full path. The child is waited for before
    // its report is read, and anything but a normal exit with status 0 ends the benchmark.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("mvrdb extract under /usr/bin/time failed");
      break;
    }
    std::ifstream in(report);
    long kib = 0;
    in >> kib;
    // Keeps the highest peak of the runs, not their mean.
    peak_kib = std::max(peak_kib, kib);
  }
  // Removing a file that does not exist is not an error, so this also works after a failed run.
  std::filesystem::remove(out);
  std::filesystem::remove(report);
  // For the PPM movie the limit is 16 + 32 = 48 MiB, or 49152 KiB; peak_over_limit stays at or
  // below 1 when the goal is met.
  const double limit_kib = (static_cast<double>(f.kind.size) + (32u << 20)) / 1024.0;
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["peak_over_limit"] = static_cast<double>(peak_kib) / limit_kib;
}
BENCHMARK(BM_ExtractPeakMemory)->Apply(OverAlgorithms);
#endif

// The argument goes to Extract, so 0 runs with the engine's default thread count and 1 with a
// single decoder.
BENCHMARK(BM_ExtractThroughComponents)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
// The same function under a second name: thirty passes with one decoder thread.
BENCHMARK(BM_ExtractThroughComponents)
    ->Name("BM_ExtractProfile")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK(BM_BareDecryptPlusInflate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractOverBareRatio)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractOverOneThreadRatio)->Apply(OverAlgorithms);

}  // namespace

BENCHMARK_MAIN();
