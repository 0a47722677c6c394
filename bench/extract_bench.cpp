// Extracting a 64 MiB movie (cipher Rijndael_256, ZLIB mode 6) the way the
// player does (database component, table, field, CreateBlobStream into
// memory), against the sum of the bare work underneath measured in the same
// run: AES-256 decryption of as many bytes as the database file holds, plus
// zlib inflating the movie's compressed blocks. Prints the ratio; the aim
// is within 1.3x of that sum. BM_ExtractPeakMemory runs `mvrdb extract` on
// the same file and prints its peak resident memory against the aim of
// 3 x the movie + 32 MiB.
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
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine.h"
#include "engine/components/table.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "platform/memory_stream.h"

namespace {

constexpr std::size_t kMovieSize = 64u << 20;
constexpr std::size_t kBlock = 102400;
constexpr const char* kPassword = "abc123def4567";

std::vector<std::uint8_t> Movie() {
  std::vector<std::uint8_t> bytes(kMovieSize);
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = (i % 64 < 40) ? static_cast<std::uint8_t>(i / 64) : static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

struct Fixture {
  std::string file;
  std::vector<std::uint8_t> movie = Movie();
  std::vector<std::vector<std::uint8_t>> blocks;  // the movie deflated block by block
  std::vector<std::uint8_t> encrypted;            // as many bytes as the file
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kMovieSize);

  Fixture() {
    file = (std::filesystem::temp_directory_path() / ("mvr_extract_bench_" + std::to_string(::getpid())))
               .string();
    mvr::TMVRPassword password(kPassword, 1);
    mvr::DatabaseCatalog::CreateDatabase(file, password);
    {
      mvr::DatabaseCatalog catalog(file, password, false);
      mvr::TMVRFieldDefs fields;
      mvr::TMVRFieldDef& flash = fields.AddField("flash", 31);
      flash.BlobCompressionAlgorithm = 1;
      flash.BlobCompressionMode = 6;
      auto table = mvr::TMVRDiskTable::Create(catalog, "baby", fields, {}, {}, 0);
      auto record = table->NewRecordBuffer();
      auto writer = table->OpenBlobStream(0, record, 0, true);
      for (std::size_t done = 0; done < movie.size(); done += 1 << 20) {
        writer.Blob->WriteBuffer(movie.data() + done, 1 << 20);
      }
      table->BlobManager()->StoreBlobValue(record, 0, writer);
      table->InsertRecord(0, record);
      table->ReleaseRecordBuffer(record);
    }
    for (std::size_t at = 0; at < movie.size(); at += kBlock) {
      const std::size_t size = std::min(kBlock, movie.size() - at);
      uLongf length = compressBound(size);
      std::vector<std::uint8_t> block(length);
      compress2(block.data(), &length, movie.data() + at, size, 6);
      block.resize(length);
      blocks.push_back(std::move(block));
    }
    encrypted.assign(std::filesystem::file_size(file), 0x5A);
  }
  ~Fixture() { std::filesystem::remove(file); }

  void Extract() {
    platform::TComponent form;
    auto* database = new mvr::TMVRDatabase(&form);
    database->SetDatabaseName("learn2");
    database->SetDatabaseFileName(file);
    database->SetPassword(kPassword);
    database->SetDisableTempFiles(true);
    database->Open();
    auto* table = new mvr::TMVRTable(&form);
    table->SetDatabaseName("learn2");
    table->SetTableName("baby");
    table->Open();
    // As mvrdb extract reads it: chunks into a buffer of the value's size.
    auto blob = table->CreateBlobStream(table->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
    if (blob->Size() != static_cast<std::int64_t>(kMovieSize)) std::abort();
    for (std::size_t done = 0; done < kMovieSize;) {
      std::int32_t n = blob->Read(
          out.data() + done, static_cast<std::int32_t>(std::min<std::size_t>(1 << 20, kMovieSize - done)));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }

  void BareDecrypt() {
    std::vector<std::uint8_t> key(32, 0x11), iv(16, 0);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption aes(key.data(), key.size(), iv.data());
    const std::size_t whole = encrypted.size() / 16 * 16;
    aes.ProcessData(encrypted.data(), encrypted.data(), whole);
  }

  void BareInflate() {
    std::size_t done = 0;
    for (const auto& block : blocks) {
      uLongf length = static_cast<uLongf>(std::min(kBlock, out.size() - done));
      if (uncompress(out.data() + done, &length, block.data(), block.size()) != Z_OK) std::abort();
      done += length;
    }
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_ExtractThroughComponents(benchmark::State& state) {
  mvr::TMVREngineScope engine;
  Fixture& f = Shared();
  for (auto _ : state) f.Extract();
  state.SetBytesProcessed(state.iterations() * std::int64_t{kMovieSize});
}

void BM_BareDecryptPlusInflate(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    f.BareDecrypt();
    f.BareInflate();
    benchmark::DoNotOptimize(f.out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kMovieSize});
}

// Alternates the two in each iteration and reports extract time / bare time.
void BM_ExtractOverBareRatio(benchmark::State& state) {
  mvr::TMVREngineScope engine;
  Fixture& f = Shared();
  using Clock = std::chrono::steady_clock;
  Clock::duration extract_time{}, bare_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    f.Extract();
    auto t1 = Clock::now();
    f.BareDecrypt();
    f.BareInflate();
    auto t2 = Clock::now();
    extract_time += t1 - t0;
    bare_time += t2 - t1;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(extract_time).count() / std::chrono::duration<double>(bare_time).count();
}

#ifdef MVR_MVRDB_BINARY
// Runs `mvrdb extract` under /usr/bin/time, which reports the peak resident
// memory of that process alone (the benchmark's own buffers do not count).
void BM_ExtractPeakMemory(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = f.file + ".movie";
  const std::string report = f.file + ".peak";
  std::string password = std::string("MVR_EXTRACT_BENCH_PASSWORD=") + kPassword;
  long peak_kib = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {
        "/usr/bin/time", "-f",   "%M",    "-o", report, MVR_MVRDB_BINARY, "extract",
        f.file,          "baby", "flash", "-o", out,    "--password-env", "MVR_EXTRACT_BENCH_PASSWORD"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char* envp[] = {password.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("mvrdb extract under /usr/bin/time failed");
      break;
    }
    std::ifstream in(report);
    long kib = 0;
    in >> kib;
    peak_kib = std::max(peak_kib, kib);
  }
  std::filesystem::remove(out);
  std::filesystem::remove(report);
  const double limit_kib = (3.0 * kMovieSize + (32u << 20)) / 1024.0;
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["peak_over_limit"] = static_cast<double>(peak_kib) / limit_kib;
}
BENCHMARK(BM_ExtractPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
#endif

BENCHMARK(BM_ExtractThroughComponents)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractThroughComponents)
    ->Name("BM_ExtractProfile")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);
BENCHMARK(BM_BareDecryptPlusInflate)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractOverBareRatio)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
