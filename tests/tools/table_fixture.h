// Databases for the table subcommand tests, made on the write road: a new
// file in a scratch directory, tables added to its table list, and each
// table's metadata and state streams written into its internal files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/internal_transacted_file.h"
#include "platform/memory_stream.h"
#include "tools/mvrdb/command.h"

namespace mvrdb::testing {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

inline ToolRun RunTool(const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out, err;
  CommandIo io{in, out, err, false};
  int status = RunMvrdb(args, io);
  return {status, out.str(), err.str()};
}

// The native code at the end of a failed run's message, 0 when there is none.
inline int NativeCodeIn(const std::string& err) {
  const std::string marker = "Native error: ";
  std::size_t at = err.rfind(marker);
  return at == std::string::npos ? 0 : std::stoi(err.substr(at + marker.size()));
}

inline std::vector<std::uint8_t> MetadataBytes(const mvr::TMVRTableMetadata& metadata) {
  platform::TMemoryStream stream;
  metadata.SaveToStream(stream);
  return stream.Release();
}

class TableDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvr_tables_XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    path = (dir_ / "db.mvr").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void CreateDatabase(const mvr::TMVRPassword& password = {}, std::uint16_t page_size = 2048) {
    password_ = password;
    mvr::DatabaseCatalog::CreateDatabase(path, password, {page_size, 4, 20});
  }

  // Adds a table whose metadata file holds `metadata_bytes` (compressed as
  // the engine stores it) and whose state file holds `state_bytes`.
  mvr::TableListEntry AddRawTable(const std::string& name, const std::vector<std::uint8_t>& metadata_bytes,
                                  const std::vector<std::uint8_t>& state_bytes) {
    mvr::DatabaseCatalog catalog(path, password_, false);
    mvr::TableListEntry entry = catalog.AddTable(name);
    mvr::TMVRDiskPageManager& pages = catalog.PageManager();
    mvr::TMVRInternalDBTransactedAccessFile metadata(pages, mvr::kPageTypeTableMetaData);
    metadata.Open(entry.metadata_start_page_no);
    metadata.WriteFile(mvr::kSystemSessionId, metadata_bytes.data(), 1, 1,
                       static_cast<std::int32_t>(metadata_bytes.size()));
    mvr::TMVRInternalDBTransactedAccessFile state(pages, mvr::kPageTypeTableMostUpdated);
    state.Open(entry.state_start_page_no);
    state.WriteFile(mvr::kSystemSessionId, state_bytes.data(), 0, 0, static_cast<std::int32_t>(state_bytes.size()));
    pages.Commit(mvr::kSystemSessionId);
    return entry;
  }

  // Adds a table of the given definitions, with no records.
  mvr::TableListEntry AddTable(const std::string& name, const mvr::TMVRTableMetadata& metadata,
                               std::int32_t record_count = 0) {
    mvr::TMVRTableState state;
    state.AutoincCounters.assign(static_cast<std::size_t>(metadata.Fields.Count()), 0);
    state.RecordCount = record_count;
    return AddRawTable(name, MetadataBytes(metadata), state.Save());
  }

  std::string path;

 private:
  std::filesystem::path dir_;
  mvr::TMVRPassword password_;
};

}  // namespace mvrdb::testing
