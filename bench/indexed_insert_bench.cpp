// Inserting 100 000 records into a table with a primary key on an integer
// and a second index on a 30-character text column, one commit, plain file,
// 4 KiB pages; the baseline in the same run is SQLite with the same rows in
// one transaction and the same two indexes, so the ratio (`vs_sqlite` of the
// engine's run divided by SQLite's) is machine independent. A run with a
// commit per record (the write road's own) is measured over fewer records.
// BM_MvrdbImport times the real `mvrdb import` of the same rows as JSON
// lines (text parsing and the constraint check included) and reports the
// peak resident memory of that process alone.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"

namespace mvr {
namespace {

constexpr int kRecords = 100000;

std::string TempFile(const char* name) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mvr_insert_bench_XXXXXX").string();
  return (std::filesystem::path(mkdtemp(pattern.data())) / name).string();
}

// The n-th row: ids in a scrambled order, names sharing long prefixes.
std::int32_t IdOf(int n) { return static_cast<std::int32_t>((std::int64_t{n} * 7919) % kRecords); }
std::string NameOf(int n) {
  char name[31] = {};
  std::snprintf(name, sizeof name, "customer name %08d-%06d", IdOf(n) % 5000, n);
  return name;
}

struct EngineTable {
  std::string file = TempFile("bench.mvr");
  std::unique_ptr<DatabaseCatalog> catalog;
  std::unique_ptr<TMVRDiskTable> table;
  EngineTable() {
    DatabaseCatalog::CreateDatabase(file, TMVRPassword(), {4096, 8, 10});
    catalog = std::make_unique<DatabaseCatalog>(file, TMVRPassword(), false);
    TMVRFieldDefs fields;
    fields.AddField("Id", 7);
    fields.AddField("Name", 2, 30);
    TMVRIndexDefs indexes;
    TMVRIndexDef& pk = indexes.InternalAddCreated();
    pk.SetName("PK");
    pk.Primary = true;
    pk.Unique = true;
    pk.SetColumnCount(1);
    pk.Columns(0).FieldName = "Id";
    TMVRIndexDef& by_name = indexes.InternalAddCreated();
    by_name.SetName("ByName");
    by_name.SetColumnCount(1);
    by_name.Columns(0).FieldName = "Name";
    TMVRConstraintDefs constraints;
    TMVRConstraintDefPrimary& primary = constraints.AddPrimary();
    primary.SetName("C_PK$Id");
    primary.Object.Name = "PK";
    table = TMVRDiskTable::Create(*catalog, "t", fields, constraints, indexes, 0);
  }
  ~EngineTable() {
    table.reset();
    catalog.reset();
    std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  }
  void Fill(std::vector<std::uint8_t>& record, int n) {
    table->FieldManager().InitRecordBuffer(record, false, nullptr);
    const std::int32_t id = IdOf(n);
    TMVRBaseFieldManager::WriteRecordField(0, table->FieldDefs(), &id, record);
    char name[31] = {};
    const std::string text = NameOf(n);
    std::copy(text.begin(), text.end(), name);
    TMVRBaseFieldManager::WriteRecordField(1, table->FieldDefs(), name, record);
  }
};

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double SqliteSeconds() {
  const std::string file = TempFile("bench.sqlite");
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db, "PRAGMA page_size=4096;", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE t (Id INTEGER PRIMARY KEY, Name VARCHAR(30)); CREATE INDEX ByName ON t(Name);",
               nullptr, nullptr, nullptr);
  const auto start = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
  for (int n = 0; n < kRecords; ++n) {
    const std::string name = NameOf(n);
    sqlite3_bind_int(insert, 1, IdOf(n));
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sqlite3_close(db);
  std::filesystem::remove_all(std::filesystem::path(file).parent_path());
  return seconds;
}

// One commit: the record road and the key upkeep of the write road without
// its per-record commit (the constraint check included).
double EngineOneCommitSeconds() {
  EngineTable bench;
  TMVRDiskTable& table = *bench.table;
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  TMVRBTreeRecordIndex& pk = table.IndexManager().GetIndex(table.IndexDefs().GetIndexDef(0).ObjectID());
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kRecords; ++n) {
    bench.Fill(record, n);
    if (n > 0 && !pk.CanInsertKey(0, record)) std::abort();
    TMVRRecordID id;
    if (!table.RecordManager().InsertRecord(0, record, id)) std::abort();
    table.IndexManager().InsertRecordKeys(0, id, record);
  }
  table.SaveState(0);
  bench.catalog->PageManager().Commit(0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IndexedInsertOneCommit(benchmark::State& state) {
  for (auto _ : state) {
    const double engine = EngineOneCommitSeconds();
    const double sqlite = SqliteSeconds();
    state.SetIterationTime(engine);
    state.counters["engine_s"] = engine;
    state.counters["sqlite_s"] = sqlite;
    state.counters["vs_sqlite"] = engine / sqlite;
    state.counters["peak_rss_MiB"] = PeakRssMiB();
  }
}
BENCHMARK(BM_IndexedInsertOneCommit)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// The write road as callers use it: InsertRecord commits every record.
void BM_IndexedInsertCommitPerRecord(benchmark::State& state) {
  constexpr int kCount = 10000;
  for (auto _ : state) {
    EngineTable bench;
    std::vector<std::uint8_t> record = bench.table->NewRecordBuffer();
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kCount; ++n) {
      bench.Fill(record, n);
      bench.table->InsertRecord(0, record);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["us_per_record"] = seconds * 1e6 / kCount;
  }
}
BENCHMARK(BM_IndexedInsertCommitPerRecord)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

#ifdef MVR_MVRDB_BINARY
struct ChildRun {
  bool ok = false;
  double seconds = 0;
  double peak_rss_mib = 0;
};

// Runs mvrdb with `args` (its output discarded), timed, with its own rusage.
ChildRun RunMvrdb(std::vector<std::string> args) {
  args.insert(args.begin(), MVR_MVRDB_BINARY);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildRun run;
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

void BM_MvrdbImport(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::path(TempFile("bench.mvr")).parent_path();
  const std::string file = (dir / "bench.mvr").string();
  const std::string schema = (dir / "schema.json").string();
  const std::string lines = (dir / "rows.jsonl").string();
  std::ofstream(schema) << R"({"table": "t", "fields": [{"name": "Id", "type": "INTEGER"},
      {"name": "Name", "type": "STRING", "size": 30}],
    "indexes": [{"name": "PK", "primary": true, "unique": true, "columns": [{"field": "Id"}]},
                {"name": "ByName", "columns": [{"field": "Name"}]}],
    "constraints": [{"name": "C_PK$Id", "type": "PRIMARY KEY", "object": "PK"}]})";
  {
    std::ofstream out(lines);
    for (int n = 0; n < kRecords; ++n)
      out << "{\"Id\": " << IdOf(n) << ", \"Name\": \"" << NameOf(n) << "\"}\n";
  }
  for (auto _ : state) {
    std::filesystem::remove(file);
    if (!RunMvrdb({"create", file, "--plain", "--page-size", "4096", "--schema", schema}).ok) {
      state.SkipWithError("mvrdb create failed");
      break;
    }
    const ChildRun import = RunMvrdb({"import", file, "t", "--input", lines});
    if (!import.ok) {
      state.SkipWithError("mvrdb import failed");
      break;
    }
    const double sqlite = SqliteSeconds();
    state.SetIterationTime(import.seconds);
    state.counters["import_s"] = import.seconds;
    state.counters["sqlite_s"] = sqlite;
    state.counters["vs_sqlite"] = import.seconds / sqlite;
    state.counters["peak_rss_MiB"] = import.peak_rss_mib;
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MvrdbImport)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace
}  // namespace mvr

BENCHMARK_MAIN();
