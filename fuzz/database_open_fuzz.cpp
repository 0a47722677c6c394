// Opens a database file made of the input bytes (plain, or encrypted with the
// seed password) and reads its system directory, sessions file, table list and
// each table's internal files, as connecting and opening tables do.
//
// Seeds: MVR_FUZZ_WRITE_SEEDS=DIR build/fuzz/database_open_fuzz writes files
// created by the write road into DIR and exits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/internal_transacted_file.h"
#include "engine/disk/table_locks_file.h"
#include "platform/exception.h"

namespace {

constexpr const char* kSeedPassword = "fuzz-password";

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
  }
}

void OpenAndRead(const std::string& path, const std::string& password) {
  try {
    mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword{password, 0}, true, false, 8);
    ReadTables(catalog);
  } catch (const platform::Exception&) {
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
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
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
