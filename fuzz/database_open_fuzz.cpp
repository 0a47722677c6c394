// Opens a database file made of the input bytes (plain, or encrypted with the
// seed password) and reads its system directory, sessions file, table list and
// each table's internal files, as connecting and opening tables do; then
// opens every table, walks every record and reads every BLOB value; then runs
// the mvrdb table tools (verify, dump) over the file.
//
// Seeds: MVR_FUZZ_WRITE_SEEDS=DIR build/fuzz/database_open_fuzz writes files
// created by the write road into DIR and exits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/internal_transacted_file.h"
#include "engine/disk/table_locks_file.h"
#include "platform/exception.h"
#include "tests/engine/disk/indexed_table_file.h"
#include "tools/mvrdb/command.h"

namespace {

constexpr const char* kSeedPassword = "fuzz-password";
constexpr const char* kPasswordVariable = "MVR_FUZZ_PASSWORD";

std::string ScratchFile() {
  static const std::string path = "/tmp/mvr_database_open_fuzz_" + std::to_string(getpid()) + ".mvr";
  return path;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);
}

// Natural order over the whole table, each BLOB read up to a bound that
// keeps one input fast.
void WalkTable(mvr::DatabaseCatalog& catalog, const std::string& name) {
  constexpr std::int64_t kMaxRecords = 100000;
  constexpr std::int32_t kMaxBlobBytes = 1 << 22;
  auto table = mvr::TMVRDiskTable::Open(catalog, name, 0);
  auto record = table->NewRecordBuffer();
  mvr::TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  std::vector<std::uint8_t> chunk(1 << 16);
  const auto& defs = table->FieldDefs();
  std::int64_t count = 0;
  for (table->GetRecord(0, request); request.Result == mvr::TMVRGetResult::kDelivered && count < kMaxRecords;
       table->GetRecord(0, request), ++count) {
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      if (defs.Field(i).BaseFieldType < 18 || defs.Field(i).BaseFieldType > 20) continue;
      try {
        auto blob = table->OpenBlobStream(0, record, i, false);
        for (std::int32_t read = 0; read < kMaxBlobBytes;) {
          const std::int32_t got = blob.Blob->Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
          if (got <= 0) break;
          read += got;
        }
      } catch (const platform::Exception&) {
      }
    }
    table->ReleaseRecordBuffer(record);
  }
  table->ReleaseRecordBuffer(record);
}

// Every index of the table, walked both ways from its ends with the position
// cache (as a cursor does), and a few steps that search the tree from the
// record; record numbers of the first entries both ways.
void WalkIndexes(mvr::DatabaseCatalog& catalog, const std::string& name) {
  constexpr std::int64_t kMaxSteps = 100000;
  auto table = mvr::TMVRDiskTable::Open(catalog, name, 0);
  for (std::int32_t i = 0; i < table->IndexDefs().Count(); ++i) {
    const std::int32_t id = table->IndexDefs().GetIndexDef(i).ObjectID();
    for (const bool forward : {true, false}) {
      try {
        auto record = table->NewRecordBuffer();
        mvr::TMVRIndexPositionCache cache;
        mvr::TMVRGetRecordRequest request;
        request.IndexID = id;
        request.GetMode = forward ? mvr::TMVRGetMode::kNext : mvr::TMVRGetMode::kPrior;
        request.RecordBuffer = record;
        request.Bof = forward;
        request.Eof = !forward;
        std::int64_t steps = 0;
        for (; steps < kMaxSteps; ++steps) {
          request.PositionCache = steps % 16 == 15 ? nullptr : &cache;
          table->GetRecord(0, request);
          if (request.Result != mvr::TMVRGetResult::kDelivered) break;
          if (steps < 4) table->GetRecNo(0, id, request.RecordID);
        }
        table->SetRecNo(0, id, forward ? 1 : steps);
      } catch (const platform::Exception&) {
      }
    }
  }
}

void ReadTables(mvr::DatabaseCatalog& catalog) {
  std::vector<std::string> names;
  catalog.Tables().ListTables(names);
  for (const auto& name : names) {
    const mvr::TableListEntry& table = catalog.Tables().GetTableInfo(name);
    for (auto [type, start] : {std::pair{mvr::kPageTypeTableMetaData, table.metadata_start_page_no},
                               std::pair{mvr::kPageTypeTableMostUpdated, table.state_start_page_no}}) {
      try {
        mvr::TMVRInternalDBTransactedAccessFile file(catalog.PageManager(), type);
        file.Open(start);
        std::int32_t size = file.GetFileSize(mvr::kSystemSessionId);
        std::vector<std::uint8_t> content(static_cast<std::size_t>(size));
        file.ReadFile(mvr::kSystemSessionId, content.data(), true, size);
      } catch (const platform::Exception&) {
      }
    }
    try {
      mvr::TMVRTableLocksFile locks(catalog.PageManager());
      locks.Open(table.locks_start_page_no);
    } catch (const platform::Exception&) {
    }
    try {
      WalkTable(catalog, name);
    } catch (const platform::Exception&) {
    }
    try {
      WalkIndexes(catalog, name);
    } catch (const platform::Exception&) {
    }
  }
}

// A table with every kind of field, gaps, small and large BLOB values.
void AddRecordTable(mvr::DatabaseCatalog& catalog) {
  mvr::TMVRFieldDefs fields;
  fields.AddField("Id", 12);
  fields.AddField("Name", 2, 12);
  fields.AddField("Wide", 4, 4);
  fields.AddField("Real", 22);
  fields.AddField("When", 27);
  auto& blob = fields.AddField("Data", 31);
  blob.BlobCompressionAlgorithm = 1;
  blob.BlobCompressionMode = 6;
  blob.BlobBlockSize = 1000;
  auto table = mvr::TMVRDiskTable::Create(catalog, "records", fields, mvr::TMVRConstraintDefs(),
                                          mvr::TMVRIndexDefs(), 0);
  for (int i = 0; i < 40; ++i) {
    auto record = table->NewRecordBuffer();
    char name[13] = "record";
    name[6] = static_cast<char>('a' + i % 26);
    mvr::TMVRBaseFieldManager::WriteRecordField(1, table->FieldDefs(), name, record);
    if (i % 3 != 1) {
      std::vector<std::uint8_t> value(i % 7 == 0 ? 3000 + i : 10 + i, static_cast<std::uint8_t>(i));
      auto writer = table->OpenBlobStream(0, record, 5, true);
      writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
      table->BlobManager()->StoreBlobValue(record, 5, writer);
    }
    auto id = table->InsertRecord(0, record);
    if (i % 5 == 3) table->DeleteRecord(0, id);
  }
}

// A table with indexes of several levels over text (cut at 20 characters,
// case-insensitive), descending integers and a second column.
void AddIndexedTable(mvr::DatabaseCatalog& catalog) {
  mvr::TMVRFieldDefs fields;
  fields.AddField("Id", 7);
  fields.AddField("Name", 2, 30);
  fields.AddField("When", 27);
  auto fill = [](mvr::TMVRDiskTable& table) {
    auto record = table.NewRecordBuffer();
    for (std::int32_t i = 0; i < 30; ++i) {
      table.FieldManager().InitRecordBuffer(record, false, nullptr);
      mvr::TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &i, record);
      char name[31] = "a shared prefix of twenty-";
      name[26] = static_cast<char>('A' + i % 7);
      if (i % 5 != 0) mvr::TMVRBaseFieldManager::WriteRecordField(1, table.FieldDefs(), name, record);
      table.InsertRecord(0, record);
    }
  };
  mvr::testing::AddIndexedTable(
      catalog, "indexed", fields, fill,
      {{"ByName", {{"Name", false, true}, {"Id"}}, 4}, {"ByIdDesc", {{"Id", true}}, 5}});
}

// The table tools of mvrdb over the same file: verify, and dump of every
// table. They report failures through their exit status.
void RunTools(const std::string& path, const std::vector<std::string>& tables) {
  std::istringstream in;
  std::ostringstream out, err;
  mvrdb::CommandIo io{in, out, err, false};
  mvrdb::RunMvrdb({"verify", path, "--password-env", kPasswordVariable}, io);
  for (const std::string& table : tables) {
    out.str({});
    mvrdb::RunMvrdb({"dump", path, table, "--password-env", kPasswordVariable}, io);
    out.str({});
    mvrdb::RunMvrdb({"schema", path, table, "--password-env", kPasswordVariable}, io);
  }
}

void OpenAndRead(const std::string& path, const std::string& password) {
  std::vector<std::string> tables;
  try {
    mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword{password, 0}, true, false, 8);
    ReadTables(catalog);
    catalog.Tables().ListTables(tables);
  } catch (const platform::Exception&) {
    return;
  }
  RunTools(path, tables);
}

void WriteSeeds(const std::string& dir) {
  struct Seed {
    int cipher;
    std::uint16_t page_size;
    int tables;
  };
  const std::vector<Seed> seeds = {{-1, 512, 0}, {-1, 1024, 2}, {-1, 2048, 1}, {0, 1024, 1},
                                   {1, 512, 2},  {2, 1024, 1},  {3, 1024, 1},  {4, 512, 1},
                                   {5, 1024, 1}, {6, 1024, 1},  {7, 512, 1}};
  int n = 0;
  for (const Seed& seed : seeds) {
    std::string path = dir + "/seed_" + std::to_string(n++) + ".mvr";
    mvr::TMVRPassword password =
        seed.cipher < 0 ? mvr::TMVRPassword{}
                        : mvr::TMVRPassword{kSeedPassword, static_cast<std::uint8_t>(seed.cipher)};
    mvr::DatabaseCatalog::CreateDatabase(path, password, {seed.page_size, 4, 4});
    mvr::DatabaseCatalog catalog(path, password, false);
    for (int t = 0; t < seed.tables; ++t) {
      mvr::TableListEntry table = catalog.AddTable("table" + std::to_string(t));
      std::vector<std::uint8_t> metadata(700 + 300 * t, static_cast<std::uint8_t>(t + 1));
      mvr::TMVRInternalDBTransactedAccessFile file(catalog.PageManager(), mvr::kPageTypeTableMetaData);
      file.Open(table.metadata_start_page_no);
      file.WriteFile(mvr::kSystemSessionId, metadata.data(), 1, 1,
                     static_cast<std::int32_t>(metadata.size()));
      catalog.PageManager().Commit(mvr::kSystemSessionId);
    }
    if (seed.tables > 0) AddRecordTable(catalog);
    if (seed.tables > 0) AddIndexedTable(catalog);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv(kPasswordVariable, kSeedPassword, 1);
  if (const char* dir = std::getenv("MVR_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = ScratchFile();
  WriteFile(path, data, size);
  OpenAndRead(path, kSeedPassword);
  unlink(path.c_str());
  return 0;
}
