// Reading every page of a database file through the page manager (cache
// lookup, read, decryption and CRC check, release with eviction), as the read
// road does page by page, against the floor: the same pages read straight
// from the file with pread and their data areas copied out. The ratio
// benchmarks alternate both in one process and report page manager time /
// floor time; the cache (the default capacity, at most 1000 pages) is far
// smaller than the file, so every release also evicts.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_page_manager.h"

namespace mvr {
namespace {

constexpr std::int32_t kPageCount = 8192;  // 32 MiB of 4 KiB pages
constexpr std::uint16_t kPageSize = 4096;
constexpr std::int32_t kSession = 0;

// A database file holding kPageCount data pages with their numbers.
struct PageFile {
  std::filesystem::path dir;
  std::string path;
  TMVRPassword password;
  std::vector<std::int32_t> page_nos;
  std::vector<std::int64_t> offsets;
  std::uint16_t header_size = 0;

  ~PageFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

std::unique_ptr<PageFile> CreatePageFile(int cipher_id) {
  auto file = std::make_unique<PageFile>();
  std::string pattern = (std::filesystem::temp_directory_path() / "mvr_page_bench_XXXXXX").string();
  file->dir = mkdtemp(pattern.data());
  file->path = (file->dir / "pages.mvr").string();
  file->password =
      cipher_id < 0 ? TMVRPassword{} : TMVRPassword{"bench-pass", static_cast<std::uint8_t>(cipher_id)};
  DatabaseCatalog::CreateDatabase(file->path, file->password, {kPageSize, 8, 10});
  DatabaseCatalog catalog(file->path, file->password, false);
  TMVRDiskPageManager& pages = catalog.PageManager();
  file->header_size = pages.PageHeaderSize();
  for (std::int32_t i = 0; i < kPageCount; ++i) {
    TMVRPage* page = pages.AddPage(kSession, kPageTypeTableBlob);
    std::memset(page->Data(), 'a' + i % 26, page->PageDataSize());
    file->page_nos.push_back(page->page_no);
    file->offsets.push_back(pages.GetPageOffset(page->page_no));
    pages.ReleasePage(*page);
    if (i % 512 == 511) pages.Commit(kSession);
  }
  pages.Commit(kSession);
  return file;
}

PageFile& FileFor(int cipher_id) {
  static std::unique_ptr<PageFile> files[2];
  auto& slot = files[cipher_id < 0 ? 0 : 1];
  if (!slot) slot = CreatePageFile(cipher_id);
  return *slot;
}

std::vector<std::uint8_t>& Output() {
  static std::vector<std::uint8_t> out(static_cast<std::size_t>(kPageCount) * kPageSize);
  return out;
}

// The file opened read-only with the default cache.
struct Reader {
  explicit Reader(PageFile& file) {
    pages.OpenDatabase(file.path, TMVRPassword{file.password.text, 0}, false, false, true);
  }
  TMVRDiskPageManager pages;
};

void ReadThroughManager(Reader& reader, const PageFile& file) {
  std::uint8_t* out = Output().data();
  const std::size_t data_size = reader.pages.PageDataSize();
  for (std::int32_t page_no : file.page_nos) {
    PageRef page = PageRef::Get(reader.pages, kSession, page_no, true, kPageTypeTableBlob);
    std::memcpy(out, page->Data(), data_size);
    out += data_size;
  }
}

void ReadRaw(const PageFile& file, std::vector<std::uint8_t>& page) {
  const int fd = open(file.path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::uint8_t* out = Output().data();
  const std::size_t data_size = kPageSize - file.header_size;
  for (std::int64_t offset : file.offsets) {
    if (pread(fd, page.data(), page.size(), offset) != kPageSize) std::abort();
    std::memcpy(out, page.data() + file.header_size, data_size);
    out += data_size;
  }
  close(fd);
}

void RatioOverFloor(benchmark::State& state, int cipher_id) {
  PageFile& file = FileFor(cipher_id);
  Reader reader(file);
  std::vector<std::uint8_t> page(kPageSize);
  using Clock = std::chrono::steady_clock;
  Clock::duration manager_time{}, floor_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ReadThroughManager(reader, file);
    const auto t1 = Clock::now();
    ReadRaw(file, page);
    const auto t2 = Clock::now();
    manager_time += t1 - t0;
    floor_time += t2 - t1;
    benchmark::DoNotOptimize(Output().data());
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["manager_ms"] = std::chrono::duration<double, std::milli>(manager_time).count() / passes;
  state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floor_time).count() / passes;
  state.counters["ratio"] =
      std::chrono::duration<double>(manager_time).count() / std::chrono::duration<double>(floor_time).count();
}

void BM_PageReadOverFloorRatio(benchmark::State& state) { RatioOverFloor(state, -1); }
void BM_EncryptedPageReadOverFloorRatio(benchmark::State& state) { RatioOverFloor(state, 0); }

BENCHMARK(BM_PageReadOverFloorRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncryptedPageReadOverFloorRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace mvr

BENCHMARK_MAIN();
