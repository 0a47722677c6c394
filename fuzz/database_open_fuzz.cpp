// Opens a database file made of the input bytes (plain, or encrypted with the
// seed password) and reads its system directory, sessions file, table list and
// each table's internal files, as connecting and opening tables do; then opens
// every table, walks every record in natural order and reads every BLOB value,
// and runs the mvrdb table tools (verify, dump) over the file.
//
// Seeds: MVR_FUZZ_WRITE_SEEDS=DIR build/fuzz/database_open_fuzz writes files
// created by the write road into DIR and exits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/metadata/type_support.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/internal_transacted_file.h"
#include "engine/disk/table_locks_file.h"
#include "platform/exception.h"
#include "tools/mvrdb/command.h"
#include "tools/mvrdb/table_files.h"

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

// Opens the table as the read road does, then reads every record and every
// BLOB value in it.
void WalkTable(mvr::DatabaseCatalog& catalog, const mvr::TableListEntry& entry) {
  constexpr std::int32_t kSession = 0;
  mvr::TMVRDiskTable table(catalog.PageManager(), entry, kSession, true);
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  const mvr::TMVRFieldDefs& fields = table.FieldDefs();
  mvr::TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  try {
    for (table.GetRecord(kSession, request); request.Result == mvr::TMVRGetResult::kDelivered;
         table.GetRecord(kSession, request)) {
      for (std::int32_t i = 0; i < fields.Count(); ++i) {
        if (mvr::table_types::IsBlobBaseType(fields.Field(i).BaseFieldType)) {
          mvrdb::ReadBlobValue(table, kSession, record, i, [](std::span<const std::uint8_t>) {});
        }
      }
      table.ReleaseRecordBuffer(record);
    }
  } catch (...) {
    table.ReleaseRecordBuffer(record);
    throw;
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
      WalkTable(catalog, table);
    } catch (const platform::Exception&) {
    }
  }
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

// A table made on the write road: an integer, a string and a BLOB field
// (compressed with `algorithm`), `count` records with small and large values,
// some deleted again.
void WriteRecordTable(mvr::DatabaseCatalog& catalog, const std::string& name, std::uint8_t algorithm,
                      std::int32_t count) {
  constexpr std::int32_t kSession = 0;
  mvr::TMVRFieldDefs definitions;
  definitions.AddField("n", 7);
  definitions.AddField("s", 2, 12);
  mvr::TMVRFieldDef& blob = definitions.AddField("b", 31);
  blob.BlobCompressionAlgorithm = algorithm;
  blob.BlobCompressionMode = algorithm == 0 ? 0 : 3;
  blob.BlobBlockSize = 700;
  auto table = mvr::TMVRDiskTable::Create(catalog, name, definitions, mvr::TMVRConstraintDefs(),
                                          mvr::TMVRIndexDefs(), kSession);
  const mvr::TMVRFieldDefs& fields = table->FieldDefs();
  std::vector<mvr::TMVRRecordID> ids;
  for (std::int32_t n = 0; n < count; ++n) {
    std::vector<std::uint8_t> record = table->NewRecordBuffer();
    mvr::TMVRBaseFieldManager::WriteRecordField(0, fields, &n, record);
    char text[13] = {};
    std::snprintf(text, sizeof text, "row %d", n);
    mvr::TMVRBaseFieldManager::WriteRecordField(1, fields, text, record);
    std::vector<std::uint8_t> value(n % 4 == 0 ? 1500 : 20 + n, static_cast<std::uint8_t>(n));
    mvr::TMVRBlobStreamHolder writer = table->OpenBlobStream(kSession, record, 2, true);
    writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
    table->BlobManager()->StoreBlobValue(record, 2, writer);
    ids.push_back(table->InsertRecord(kSession, record));
  }
  for (std::size_t i = 1; i < ids.size(); i += 3) table->DeleteRecord(kSession, ids[i]);
}

void WriteRecordSeeds(const std::string& dir, int first) {
  struct Seed {
    int cipher;
    std::uint8_t algorithm;
    std::int32_t records;
  };
  const std::vector<Seed> seeds = {{-1, 0, 12}, {-1, 1, 40}, {-1, 2, 6}, {-1, 3, 6}, {1, 1, 12}, {4, 0, 12}};
  int n = first;
  for (const Seed& seed : seeds) {
    std::string path = dir + "/seed_" + std::to_string(n++) + ".mvr";
    mvr::TMVRPassword password =
        seed.cipher < 0 ? mvr::TMVRPassword{}
                        : mvr::TMVRPassword{kSeedPassword, static_cast<std::uint8_t>(seed.cipher)};
    mvr::DatabaseCatalog::CreateDatabase(path, password, {512, 4, 2});
    mvr::DatabaseCatalog catalog(path, password, false);
    WriteRecordTable(catalog, "records", seed.algorithm, seed.records);
  }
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
  }
  WriteRecordSeeds(dir, n);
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
