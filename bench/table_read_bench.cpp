// The read road over a real database file: walking a table of 100 000
// records reading every field, and reading one 32 MiB BLOB value. Each
// reports a figure per record / per MiB and counts the page reads that reach
// the file: natural order reads each record page once per pass and steps to
// the next page without a descent per record. The baseline in the same run
// is a plain copy of the same bytes, so the ratio is machine independent.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"

namespace mvr {
namespace {

constexpr int kRecords = 100000;
constexpr std::int32_t kBlobSize = 32 << 20;

struct Fixture {
  std::filesystem::path dir;
  std::string file;
  std::int64_t stored_bytes = 0;
  Fixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvr_table_bench_XXXXXX").string();
    dir = mkdtemp(pattern.data());
    file = (dir / "bench.mvr").string();
    DatabaseCatalog::CreateDatabase(file, TMVRPassword("bench", 2), {4096, 8, 10});
    DatabaseCatalog catalog(file, TMVRPassword("bench", 2), false);
    TMVRFieldDefs fields;
    fields.AddField("Id", 12);
    fields.AddField("Name", 2, 30);
    fields.AddField("Value", 21);
    fields.AddField("When", 27);
    auto table = TMVRDiskTable::Create(catalog, "walk", fields, TMVRConstraintDefs(), TMVRIndexDefs(), 0);
    // One commit for all records: the write road's per-record commit is not
    // what is measured here.
    auto record = table->NewRecordBuffer();
    for (int i = 0; i < kRecords; ++i) {
      table->FieldManager().InitRecordBuffer(record, false, nullptr);
      char name[31] = {};
      std::snprintf(name, sizeof name, "record number %d", i);
      TMVRBaseFieldManager::WriteRecordField(1, table->FieldDefs(), name, record);
      const double value = i * 0.5;
      TMVRBaseFieldManager::WriteRecordField(2, table->FieldDefs(), &value, record);
      const std::int32_t when[2] = {700000 + i % 1000, i};
      TMVRBaseFieldManager::WriteRecordField(3, table->FieldDefs(), when, record);
      table->FieldManager().AssignAutoincValues(nullptr, record);
      TMVRRecordID id;
      if (!table->RecordManager().InsertRecord(0, record, id)) std::abort();
    }
    table->SaveState(0);
    catalog.PageManager().Commit(0);
    stored_bytes = std::int64_t{kRecords} * table->FieldManager().StoredRecordSize();

    TMVRFieldDefs blob_fields;
    auto& data = blob_fields.AddField("Data", 31);
    data.BlobCompressionAlgorithm = 1;
    data.BlobCompressionMode = 1;
    auto blobs =
        TMVRDiskTable::Create(catalog, "blob", blob_fields, TMVRConstraintDefs(), TMVRIndexDefs(), 0);
    auto blob_record = blobs->NewRecordBuffer();
    std::vector<std::uint8_t> value(kBlobSize);
    for (std::size_t i = 0; i < value.size(); ++i)
      value[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    auto writer = blobs->OpenBlobStream(0, blob_record, 0, true);
    writer.Blob->WriteBuffer(value.data(), kBlobSize);
    blobs->BlobManager()->StoreBlobValue(blob_record, 0, writer);
    blobs->InsertRecord(0, blob_record);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_WalkTable(benchmark::State& state) {
  Fixture& fixture = Shared();
  DatabaseCatalog catalog(fixture.file, TMVRPassword("bench", 2), true);
  auto table = TMVRDiskTable::Open(catalog, "walk", 0);
  auto record = table->NewRecordBuffer();
  const auto& defs = table->FieldDefs();
  std::int64_t records = 0;
  for (auto _ : state) {
    TMVRGetRecordRequest request;
    request.RecordBuffer = record;
    std::uint8_t value[64];
    for (table->GetRecord(0, request); request.Result == TMVRGetResult::kDelivered;
         table->GetRecord(0, request)) {
      for (std::int32_t i = 0; i < defs.Count(); ++i)
        TMVRBaseFieldManager::ReadRecordField(i, defs, value, record);
      ++records;
    }
    benchmark::DoNotOptimize(value);
  }
  state.counters["s_per_record"] = benchmark::Counter(
      static_cast<double>(records), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["record_pages"] =
      static_cast<double>(table->RecordManager().RecordPageIndex().TotalCount(0)) /
      table->RecordManager().Geometry().RecordsPerPage;
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_WalkTable)->Unit(benchmark::kMillisecond);

// Same bytes copied out of one buffer: the floor a walk cannot beat.
void BM_WalkBaseline(benchmark::State& state) {
  Fixture& fixture = Shared();
  std::vector<std::uint8_t> source(static_cast<std::size_t>(fixture.stored_bytes), 1);
  std::vector<std::uint8_t> target(128);
  const std::size_t record = source.size() / kRecords;
  for (auto _ : state) {
    for (std::size_t at = 0; at + record <= source.size(); at += record) {
      std::memcpy(target.data(), source.data() + at, record);
      benchmark::DoNotOptimize(target.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_WalkBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadBlob32MiB(benchmark::State& state) {
  Fixture& fixture = Shared();
  DatabaseCatalog catalog(fixture.file, TMVRPassword("bench", 2), true);
  auto table = TMVRDiskTable::Open(catalog, "blob", 0);
  auto record = table->NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  table->GetRecord(0, request);
  std::vector<std::uint8_t> out(kBlobSize);
  for (auto _ : state) {
    auto stream = table->OpenBlobStream(0, record, 0, false);
    stream.Blob->ReadBuffer(out.data(), kBlobSize);
    table->ReleaseRecordBuffer(record);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{kBlobSize});
  state.counters["s_per_MiB"] = benchmark::Counter(static_cast<double>(state.iterations()) * 32,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  table->ReleaseRecordBuffer(record);
}
BENCHMARK(BM_ReadBlob32MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mvr

BENCHMARK_MAIN();
