// Reading a 32 MiB BLOB value from a database file through the BLOB manager
// (page cache, decryption, page list, raw copy, compressed BLOB stream), as
// the read road does, against the floor of the same work: reading the
// value's pages straight from the file, one read per page. Both run in this process; the ratio
// benchmark alternates them and reports blob time / floor time. Counters
// give the time per MiB and the page reads per pass (each page of the value
// should be read from the file once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/disk_page_manager.h"

namespace mvr {
namespace {

constexpr std::int32_t kValueSize = 32 << 20;
constexpr std::int32_t kPiece = 1 << 20;
constexpr std::int32_t kSession = 0;
constexpr std::int32_t kField = 1;
constexpr double kMiB = 1 << 20;

const std::vector<std::uint8_t>& MixedValue() {
  static const std::vector<std::uint8_t> value = [] {
    std::mt19937 rng(20261218);
    std::vector<std::uint8_t> bytes(kValueSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Alternating 16 KiB runs of text-like and random bytes.
      bytes[i] =
          (i >> 14) % 2 == 0 ? static_cast<std::uint8_t>('a' + rng() % 11) : static_cast<std::uint8_t>(rng());
    }
    return bytes;
  }();
  return value;
}

// Counts the pages read from the file, one by one into the cache or in runs
// straight into the value's buffer.
class CountingDiskPageManager final : public TMVRDiskPageManager {
 public:
  bool ReadPage(TMVRPage& page) override {
    ++reads;
    return TMVRDiskPageManager::ReadPage(page);
  }
  std::int64_t reads = 0;

 protected:
  bool ReadPageRun(std::int32_t first_page_no, std::int32_t page_count, std::uint8_t* destination,
                   std::uint16_t expected_type) override {
    const bool read = TMVRDiskPageManager::ReadPageRun(first_page_no, page_count, destination, expected_type);
    if (read) reads += page_count;
    return read;
  }
};

void DefineTable(TMVRBaseFieldManager& fields, std::uint8_t algorithm) {
  fields.FieldDefs().AddField("ID", 7);
  TMVRFieldDef& blob = fields.FieldDefs().AddField("FLASH", 31);
  blob.BlobCompressionAlgorithm = algorithm;
  blob.BlobCompressionMode = 1;
  blob.BlobBlockSize = 102400;
  fields.CalculateLayout();
}

// One database file holding the value in one record's BLOB field.
struct BlobFile {
  std::filesystem::path dir;
  std::string path;
  TMVRPassword password;
  std::uint8_t algorithm = 0;
  std::vector<std::uint8_t> record;
  std::int32_t data_pages = 0;
  std::int64_t first_page_offset = 0;

  ~BlobFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

std::unique_ptr<BlobFile> CreateBlobFile(std::uint8_t algorithm, int cipher_id) {
  auto file = std::make_unique<BlobFile>();
  std::string pattern = (std::filesystem::temp_directory_path() / "mvr_blob_bench_XXXXXX").string();
  file->dir = mkdtemp(pattern.data());
  file->path = (file->dir / "blob.mvr").string();
  file->password =
      cipher_id < 0 ? TMVRPassword{} : TMVRPassword{"bench-pass", static_cast<std::uint8_t>(cipher_id)};
  file->algorithm = algorithm;
  DatabaseCatalog::CreateDatabase(file->path, file->password, {4096, 8, 10});
  DatabaseCatalog catalog(file->path, file->password, false);
  TMVRBaseFieldManager fields;
  DefineTable(fields, algorithm);
  TMVRDiskBlobManager blobs(catalog.PageManager(), fields);
  blobs.BlobPageIndex().CreateRoot(kSession);
  file->record.assign(static_cast<std::size_t>(fields.RecordBufferSize()), 0);
  fields.InitRecordBuffer(file->record, false, nullptr);
  auto stream = blobs.OpenBlobStream(kSession, file->record, kField, true, true);
  for (std::int32_t done = 0; done < kValueSize; done += kPiece)
    stream.Blob->Write(MixedValue().data() + done, kPiece);
  blobs.StoreBlobValue(file->record, kField, stream);
  blobs.WriteModifiedBlobs(kSession, file->record);
  catalog.PageManager().Commit(kSession);
  const auto reference =
      TMVRBlobReference::Load(file->record.data() + fields.FieldDefs().Field(kField).MemoryOffset);
  PageRef first = PageRef::Get(catalog.PageManager(), kSession, reference.PageNo, true, kPageTypeTableBlob);
  file->data_pages = TMVRBlobListLocator::Load(first->Data() + TMVRBlobListLocator::kOffset).DataPageCount;
  file->first_page_offset = catalog.PageManager().GetPageOffset(reference.PageNo);
  return file;
}

BlobFile& FileFor(std::uint8_t algorithm, int cipher_id) {
  static std::array<std::unique_ptr<BlobFile>, 4> files;
  auto& slot = files[static_cast<std::size_t>(algorithm) + (cipher_id < 0 ? 0 : 2)];
  if (!slot) slot = CreateBlobFile(algorithm, cipher_id);
  return *slot;
}

std::vector<std::uint8_t>& Output() {
  static std::vector<std::uint8_t> out(kValueSize);
  return out;
}

// The reader of a benchmark: the file opened read-only with the table's managers.
// The BLOB manager is made once the file is open: its index needs the geometry.
struct Reader {
  Reader(BlobFile& file, bool keep_in_memory) : in_memory(keep_in_memory) {
    pages.OpenDatabase(file.path, TMVRPassword{file.password.text, 0}, false, false, true);
    DefineTable(fields, file.algorithm);
    blobs = std::make_unique<TMVRDiskBlobManager>(pages, fields);
  }
  CountingDiskPageManager pages;
  TMVRBaseFieldManager fields;
  std::unique_ptr<TMVRDiskBlobManager> blobs;
  bool in_memory;
};

void ReadValue(Reader& reader, const BlobFile& file) {
  std::vector<std::uint8_t> record = file.record;
  auto stream = reader.blobs->OpenBlobStream(kSession, record, kField, false, reader.in_memory);
  std::int64_t done = 0;
  while (done < kValueSize) {
    const std::int32_t n = stream.Blob->Read(Output().data() + done, kPiece);
    if (n <= 0) std::abort();
    done += n;
  }
  reader.blobs->ReleaseRecordBuffer(record);
}

// The floor: the value's pages read from the file one by one, their data
// areas copied out.
void ReadPagesRaw(const BlobFile& file, std::vector<std::uint8_t>& page) {
  const int fd = open(file.path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::int64_t done = 0;
  for (std::int32_t i = 0; i < file.data_pages; ++i) {
    if (pread(fd, page.data(), page.size(), file.first_page_offset + std::int64_t{i} * 4096) != 4096)
      std::abort();
    const std::int64_t chunk = std::min<std::int64_t>(4056, kValueSize - done);
    if (chunk > 0) std::memcpy(Output().data() + done, page.data() + 40, static_cast<std::size_t>(chunk));
    done += std::max<std::int64_t>(chunk, 0);
  }
  close(fd);
}

void BlobRead(benchmark::State& state, std::uint8_t algorithm, int cipher_id, bool in_memory) {
  BlobFile& file = FileFor(algorithm, cipher_id);
  Reader reader(file, in_memory);
  const std::int64_t reads_before = reader.pages.reads;
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ReadValue(reader, file);
    total += Clock::now() - t0;
    benchmark::DoNotOptimize(Output().data());
  }
  if (std::memcmp(Output().data(), MixedValue().data(), kValueSize) != 0)
    state.SkipWithError("value differs");
  const double passes = static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * std::int64_t{kValueSize});
  state.counters["ms_per_MiB"] =
      std::chrono::duration<double, std::milli>(total).count() / passes / (kValueSize / kMiB);
  state.counters["page_reads"] = static_cast<double>(reader.pages.reads - reads_before) / passes;
  state.counters["data_pages"] = file.data_pages;
}

void BM_BlobReadPlain(benchmark::State& state) { BlobRead(state, 0, -1, true); }
void BM_BlobReadPlainSpilled(benchmark::State& state) { BlobRead(state, 0, -1, false); }
void BM_BlobReadEncrypted(benchmark::State& state) { BlobRead(state, 0, 0, true); }
void BM_BlobReadZlib(benchmark::State& state) { BlobRead(state, 1, -1, true); }
void BM_BlobReadZlibEncrypted(benchmark::State& state) { BlobRead(state, 1, 0, true); }

void BM_RawPageReadFloor(benchmark::State& state) {
  BlobFile& file = FileFor(0, -1);
  std::vector<std::uint8_t> page(4096);
  for (auto _ : state) {
    ReadPagesRaw(file, page);
    benchmark::DoNotOptimize(Output().data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kValueSize});
}

// Alternates the plain uncompressed read and the floor; reports their ratio.
void BM_BlobReadOverFloorRatio(benchmark::State& state) {
  BlobFile& file = FileFor(0, -1);
  Reader reader(file, true);
  std::vector<std::uint8_t> page(4096);
  using Clock = std::chrono::steady_clock;
  Clock::duration blob_time{}, floor_time{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ReadValue(reader, file);
    const auto t1 = Clock::now();
    ReadPagesRaw(file, page);
    const auto t2 = Clock::now();
    blob_time += t1 - t0;
    floor_time += t2 - t1;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(blob_time).count() / std::chrono::duration<double>(floor_time).count();
}

BENCHMARK(BM_BlobReadPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobReadPlainSpilled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobReadEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobReadZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobReadZlibEncrypted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPageReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlobReadOverFloorRatio)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace mvr

BENCHMARK_MAIN();
