// Walking a table of 100 000 records in index order through a cursor, as a
// program would, against the natural-order walk of the same table in the
// same run: an integer key (a shuffled permutation) and a 30-character text
// key cut to 20 characters in the index, so that many keys tie on their
// stored prefix. Every pass opens the database afresh (cold page cache,
// warm file system cache) and reads every field of every record.
//
// Each pass also counts the index pages fetched from the page cache and
// read from the file: a walk that continues from its position reads each
// index page once per pass and fetches about one index page per record; a
// walk that searched from the root per record would fetch a path per record.
//
// Also: RecNoToRecordID for the middle record number, and, when built with
// SQLite, the same walk as `SELECT * FROM t ORDER BY key` over an indexed
// SQLite file of the same page size and page cache size. The program ends
// with a table of ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/local/catalog_database_data.h"
#include "engine/local/database_data_registry.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "tests/engine/disk/indexed_table_file.h"
#ifdef MVR_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace mvr {
namespace {

constexpr int kRecords = 100000;
constexpr std::int32_t kNameLength = 30;

struct Row {
  std::int32_t key;
  std::string name;
};

// Keys 0..n-1 shuffled; names of 30 letters whose first 20 come from 2000
// prefixes (about 50 records share each stored prefix).
std::vector<Row> MakeRows() {
  std::mt19937 random(20270103);
  std::vector<std::int32_t> keys(kRecords);
  for (int i = 0; i < kRecords; ++i) keys[static_cast<std::size_t>(i)] = i;
  std::shuffle(keys.begin(), keys.end(), random);
  auto letters = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + random() % 26);
    return text;
  };
  std::vector<std::string> prefixes;
  for (int i = 0; i < 2000; ++i) prefixes.push_back(letters(20));
  std::vector<Row> rows;
  for (int i = 0; i < kRecords; ++i) {
    rows.push_back(
        Row{keys[static_cast<std::size_t>(i)], prefixes[random() % prefixes.size()] + letters(10)});
  }
  return rows;
}

struct Fixture {
  std::filesystem::path dir;
  std::string file;
  std::string sqlite_file;
  std::map<std::string, std::int64_t> tree_pages;

  explicit Fixture(std::uint16_t page_size) {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvr_index_bench_XXXXXX").string();
    dir = mkdtemp(pattern.data());
    file = (dir / "walk.mvr").string();
    sqlite_file = (dir / "walk.sqlite").string();
    const std::vector<Row> rows = MakeRows();
    MakeEngineFile(page_size, rows);
#ifdef MVR_BENCH_SQLITE
    MakeSqliteFile(page_size, rows);
#endif
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  void MakeEngineFile(std::uint16_t page_size, const std::vector<Row>& rows) {
    DatabaseCatalog::CreateDatabase(file, TMVRPassword(), {page_size, 8});
    DatabaseCatalog catalog(file, TMVRPassword(), false);
    TMVRFieldDefs fields;
    fields.AddField("key", 7);
    fields.AddField("name", 2, kNameLength);
    const std::vector<testing::IndexSpec> indexes = {{"ByKey", {{"key"}}, 0}, {"ByName", {{"name"}}, 0}};
    const std::vector<std::int32_t> pages = testing::AddIndexedTable(
        catalog, "t", fields,
        [&](TMVRDiskTable& table) {
          // One commit for all records: the write road is not measured.
          std::vector<std::uint8_t> record = table.NewRecordBuffer();
          for (const Row& row : rows) {
            table.FieldManager().InitRecordBuffer(record, false, nullptr);
            TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &row.key, record);
            std::vector<char> text(kNameLength + 1, 0);
            std::copy(row.name.begin(), row.name.end(), text.begin());
            TMVRBaseFieldManager::WriteRecordField(1, table.FieldDefs(), text.data(), record);
            TMVRRecordID record_id;
            if (!table.RecordManager().InsertRecord(0, record, record_id)) std::abort();
          }
          table.SaveState(0);
        },
        indexes);
    for (std::size_t i = 0; i < indexes.size(); ++i) tree_pages[indexes[i].name] = pages[i];
  }

#ifdef MVR_BENCH_SQLITE
  void MakeSqliteFile(std::uint16_t page_size, const std::vector<Row>& rows) {
    sqlite3* db = nullptr;
    if (sqlite3_open(sqlite_file.c_str(), &db) != SQLITE_OK) std::abort();
    const std::string setup = "PRAGMA page_size=" + std::to_string(page_size) +
                              ";"
                              "CREATE TABLE t(key INTEGER, name TEXT);"
                              "BEGIN;";
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    for (const Row& row : rows) {
      sqlite3_bind_int(insert, 1, row.key);
      sqlite3_bind_text(insert, 2, row.name.c_str(), static_cast<int>(row.name.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const char* indexes =
        "COMMIT;"
        "CREATE INDEX ByKey ON t(key);"
        "CREATE INDEX ByName ON t(name);"
        "ANALYZE;";
    if (sqlite3_exec(db, indexes, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    sqlite3_close(db);
  }
#endif
};

Fixture& Shared(std::uint16_t page_size) {
  static std::map<std::uint16_t, std::unique_ptr<Fixture>> fixtures;
  auto& fixture = fixtures[page_size];
  if (!fixture) fixture = std::make_unique<Fixture>(page_size);
  return *fixture;
}

// One open database and cursor on table "t".
class OpenTable {
 public:
  OpenTable(const std::string& file, const std::string& index) {
    session_.DatabaseName = "bench";
    session_.DatabaseFileName = file;
    session_.SetConnected(true);
    cursor_.Session = &session_;
    cursor_.TableName = "t";
    cursor_.OpenTable();
    cursor_.InitFieldDefs();
    buffer_ = cursor_.AllocateRecordBuffer();
    cursor_.CurrentBuffer = buffer_;
    cursor_.SetIndexName(index);
  }
  ~OpenTable() {
    cursor_.FreeRecordBuffer(buffer_);
    cursor_.CloseTable();
    session_.SetConnected(false);
  }

  TMVRPageManager& Pages() {
    return dynamic_cast<CatalogDatabaseData&>(*cursor_.DatabaseData).Catalog()->PageManager();
  }
  // Reads every record forward, every field of each; returns the count.
  std::int64_t Walk() {
    std::int64_t records = 0;
    std::int32_t key = 0;
    char name[kNameLength + 1];
    cursor_.First();
    while (cursor_.GetRecord(1) == 0) {
      cursor_.ReadField(0, &key, buffer_);
      cursor_.ReadField(1, name, buffer_);
      benchmark::DoNotOptimize(key);
      benchmark::DoNotOptimize(name);
      ++records;
    }
    return records;
  }
  TMVRLocalCursor& Cursor() { return cursor_; }

 private:
  TMVRLocalSession session_;
  TMVRLocalCursor cursor_;
  std::uint8_t* buffer_ = nullptr;
};

// The database registry the sessions join, started once for the program.
void StartRegistry() {
  struct Registry {
    Registry() { TMVRDatabaseDataRegistry::Start(); }
    ~Registry() { TMVRDatabaseDataRegistry::Stop(); }
  };
  static Registry registry;
}

void Walk(benchmark::State& state, const std::string& index) {
  StartRegistry();
  const auto page_size = static_cast<std::uint16_t>(state.range(0));
  Fixture& fixture = Shared(page_size);
  TMVRPageReadCounts index_pages{};
  TMVRPageReadCounts record_pages{};
  for (auto _ : state) {
    OpenTable table(fixture.file, index);
    TMVRPageManager& pages = table.Pages();
    pages.ResetReadCounts();
    if (table.Walk() != kRecords) state.SkipWithError("the walk did not reach every record");
    index_pages = pages.ReadCounts(kPageTypeTableIndex);
    // Natural steps onto a record page as type 10, reads of the current
    // record take any type.
    record_pages = pages.ReadCounts(kPageTypeTableRecord);
    record_pages.fetches += pages.ReadCounts(kAnyPageType).fetches;
    record_pages.reads += pages.ReadCounts(kAnyPageType).reads;
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["index_reads"] = static_cast<double>(index_pages.reads);
  state.counters["index_fetches_per_rec"] = static_cast<double>(index_pages.fetches) / kRecords;
  state.counters["record_reads"] = static_cast<double>(record_pages.reads);
  if (!index.empty()) {
    const std::int64_t tree = fixture.tree_pages[index];
    state.counters["index_pages"] = static_cast<double>(tree);
    // Each index page read once per pass: the reads are the tree's pages,
    // and each page is fetched a few times (a step across a leaf fetches
    // the pages on the way); a descent per record would fetch the tree's
    // depth per record.
    if (index_pages.fetches > 4 * tree + 64)
      state.SkipWithError("index pages fetched more than 4 times a pass");
    // An inner page the record pages pushed out of the cache between its
    // uses is read again; a few such reads per pass, never one per record.
    if (index_pages.reads > tree + 8) state.SkipWithError("index pages read more than once a pass");
  }
}

void BM_WalkNatural(benchmark::State& state) { Walk(state, ""); }
void BM_WalkByIntKey(benchmark::State& state) { Walk(state, "ByKey"); }
void BM_WalkByTextKey(benchmark::State& state) { Walk(state, "ByName"); }
BENCHMARK(BM_WalkNatural)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkByIntKey)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkByTextKey)->Arg(4096)->Unit(benchmark::kMillisecond);

// SetRecNo to the middle record along an index: RecNoToRecordID sums the
// entry counts of the leaves up to it.
void RecNo(benchmark::State& state, const std::string& index) {
  StartRegistry();
  Fixture& fixture = Shared(static_cast<std::uint16_t>(state.range(0)));
  OpenTable table(fixture.file, index);
  TMVRPageManager& pages = table.Pages();
  table.Cursor().SetRecNo(kRecords / 2);  // warms the cache
  pages.ResetReadCounts();
  for (auto _ : state) table.Cursor().SetRecNo(kRecords / 2);
  state.counters["index_fetches"] = static_cast<double>(pages.ReadCounts(kPageTypeTableIndex).fetches) /
                                    static_cast<double>(state.iterations());
  state.counters["index_pages"] = static_cast<double>(fixture.tree_pages[index]);
  if (table.Cursor().GetRecNo() != kRecords / 2) state.SkipWithError("SetRecNo reached another record");
}
void BM_RecNoMiddleByIntKey(benchmark::State& state) { RecNo(state, "ByKey"); }
void BM_RecNoMiddleByTextKey(benchmark::State& state) { RecNo(state, "ByName"); }
BENCHMARK(BM_RecNoMiddleByIntKey)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RecNoMiddleByTextKey)->Arg(4096)->Unit(benchmark::kMicrosecond);

#ifdef MVR_BENCH_SQLITE
// SQLite's plan for `query`, its steps joined by "; ".
std::string QueryPlan(sqlite3* db, const std::string& query) {
  sqlite3_stmt* explain = nullptr;
  std::string plan;
  if (sqlite3_prepare_v2(db, ("EXPLAIN QUERY PLAN " + query).c_str(), -1, &explain, nullptr) != SQLITE_OK) {
    return plan;
  }
  while (sqlite3_step(explain) == SQLITE_ROW) {
    if (!plan.empty()) plan += "; ";
    plan += reinterpret_cast<const char*>(sqlite3_column_text(explain, 3));
  }
  sqlite3_finalize(explain);
  return plan;
}

// The same walk in SQLite: a fresh connection per pass with the page cache
// of the engine (CacheCapacity pages), every column of every row read.
void SqliteWalk(benchmark::State& state, const std::string& order) {
  const auto page_size = static_cast<std::uint16_t>(state.range(0));
  Fixture& fixture = Shared(page_size);
  const std::string pragma = "PRAGMA cache_size=" + std::to_string(TMVRPageManager::DefaultCacheCapacity());
  const std::string query = "SELECT * FROM t" + (order.empty() ? std::string() : " ORDER BY " + order);
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(fixture.sqlite_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      state.SkipWithError("cannot open the SQLite file");
      break;
    }
    sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
    if (state.iterations() == 0) {
      // The walk is to follow the index, not sort the table.
      const std::string plan = QueryPlan(db, query);
      state.SetLabel(plan);
      if (!order.empty() && plan.find("USING INDEX") == std::string::npos) {
        state.SkipWithError(("SQLite does not walk the index: " + plan).c_str());
        sqlite3_close(db);
        break;
      }
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, query.c_str(), -1, &select, nullptr);
    std::int64_t rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
      ++rows;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (rows != kRecords) state.SkipWithError("the query did not return every row");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
void BM_SqliteNatural(benchmark::State& state) { SqliteWalk(state, ""); }
void BM_SqliteByIntKey(benchmark::State& state) { SqliteWalk(state, "key"); }
void BM_SqliteByTextKey(benchmark::State& state) { SqliteWalk(state, "name"); }
BENCHMARK(BM_SqliteNatural)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteByIntKey)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteByTextKey)->Arg(4096)->Unit(benchmark::kMillisecond);
#endif

// Prints the usual table, then the ratios of the runs to their baselines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, the median stands for the run.
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Iteration || median) times_[run.run_name.str()] = run.GetAdjustedRealTime();
    }
  }
  void PrintRatios() const {
    struct Pair {
      const char* label;
      const char* run;
      const char* baseline;
    };
    static constexpr Pair kPairs[] = {
        {"walk by int key  / natural walk", "BM_WalkByIntKey", "BM_WalkNatural"},
        {"walk by text key / natural walk", "BM_WalkByTextKey", "BM_WalkNatural"},
        {"walk by int key  / SQLite ORDER BY key", "BM_WalkByIntKey", "BM_SqliteByIntKey"},
        {"walk by text key / SQLite ORDER BY name", "BM_WalkByTextKey", "BM_SqliteByTextKey"},
        {"natural walk     / SQLite natural scan", "BM_WalkNatural", "BM_SqliteNatural"},
        {"SQLite by key    / SQLite natural scan", "BM_SqliteByIntKey", "BM_SqliteNatural"},
    };
    std::printf("\nRatios of real times (target: engine index walks at most 1.30x the natural walk)\n");
    for (const Pair& pair : kPairs) Ratio(pair.label, pair.run, pair.baseline);
  }

 private:
  void Ratio(const char* label, const std::string& run, const std::string& baseline) const {
    for (const std::string size : {"4096"}) {
      const auto a = times_.find(run + "/" + size);
      const auto b = times_.find(baseline + "/" + size);
      if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
      std::printf("  %-52s page size %s: %5.2fx\n", label, size.c_str(), a->second / b->second);
    }
  }

  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace mvr

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mvr::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
