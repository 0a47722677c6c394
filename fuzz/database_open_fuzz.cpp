// Opens a database file made of the input bytes (plain, or encrypted with the
// seed password) and reads its system directory, sessions file, table list and
// each table's internal files, as connecting and opening tables do; then
// opens every table, walks every record and reads every BLOB value; then runs
// the mvrdb table tools (verify, dump) over the file.
//
// Seeds: fuzz/corpus/databases/, written by scripts/make_fuzz_corpus.sh.
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/internal_transacted_file.h"
#include "engine/disk/table_locks_file.h"
#include "fuzz/support/fuzz_files.h"
#include "platform/exception.h"
#include "tools/mvrdb/command.h"

namespace {

using mvr_fuzz::kPasswordVariable;
using mvr_fuzz::kSeedPassword;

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mvr_fuzz::ExportSeedPassword();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = mvr_fuzz::ScratchPath("database_open_fuzz");
  mvr_fuzz::WriteFileBytes(path, data, size);
  OpenAndRead(path, kSeedPassword);
  unlink(path.c_str());
  return 0;
}
