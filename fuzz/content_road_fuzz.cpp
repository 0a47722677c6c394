// The content road over a database file made of the input bytes: the
// database and table components, natural order through every table, every
// field of every record read and every BLOB value read through the
// component's BLOB stream, as mvrdb extract and the player do.
// Seeds: fuzz/corpus/databases/ (the seed password opens the encrypted ones).
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/disk/database_catalog.h"
#include "fuzz/support/fuzz_files.h"
#include "fuzz/support/quiet_engine.h"
#include "platform/exception.h"
#include "platform/field.h"

namespace {

constexpr int kMaxRecords = 2000;
// 4 MiB, tested before each read: with 64 KiB chunks, 64 full reads reach it and end the loop.
constexpr std::int64_t kMaxBlobBytes = 1 << 22;

// Lists the tables through a separate catalog on the same file, while the caller's connection is
// open. On a failure the names are returned as they stand, so an empty list just means no table is
// read.
std::vector<std::string> TableNames(const std::string& path) {
  std::vector<std::string> names;
  try {
    mvr::DatabaseCatalog catalog(path, mvr::TMVRPassword{mvr_fuzz::kSeedPassword, 0}, true);
    catalog.Tables().ListTables(names);
  } catch (const platform::Exception&) {
  }
  return names;
}

void ReadField(mvr::TMVRTable& table, platform::TField& field) {
  if (!field.IsBlob()) {
    // The buffer has a floor of 64 bytes: a DataSize of 4 gets 64, one of 300 gets 300.
    std::vector<std::uint8_t> value(static_cast<std::size_t>(std::max(field.DataSize(), 64)));
    field.GetData(value.data());
    return;
  }
  std::unique_ptr<platform::TStream> blob = table.CreateBlobStream(field, platform::TBlobStreamMode::bmRead);
  std::vector<std::uint8_t> chunk(1 << 16);
  std::int64_t done = 0;
  while (done < kMaxBlobBytes) {
    const std::int32_t n = blob->Read(chunk.data(), static_cast<std::int32_t>(chunk.size()));
    if (n <= 0) break;
    done += n;
  }
}

void ReadTable(const std::string& name) {
  auto table = std::make_unique<mvr::TMVRTable>(nullptr);
  table->SetName("fuzz_table");
  // The same name ReadDatabase gives its database component; no pointer is passed, so the two must
  // stay equal.
  table->SetDatabaseName("fuzz_content");
  table->SetTableName(name);
  table->SetReadOnly(true);
  table->Open();
  for (int n = 0; n < kMaxRecords && !table->Eof(); ++n) {
    for (std::int32_t i = 0; i < table->Fields().Count(); ++i) ReadField(*table, table->Fields().Items(i));
    table->Next();
  }
  table->RecordCount();
  table->Close();
}

void ReadDatabase(const std::string& path) {
  auto database = std::make_unique<mvr::TMVRDatabase>(nullptr);
  database->SetName("fuzz_database");
  database->SetDatabaseName("fuzz_content");
  database->SetDatabaseFileName(path);
  database->SetReadOnly(true);
  database->SetDisableTempFiles(true);
  database->SetSilentMode(true);
  database->SetPassword(mvr_fuzz::kSeedPassword);
  database->Open();
  for (const std::string& name : TableNames(path)) {
    // Caught for each table, so that one damaged table does not keep the later ones from being
    // read.
    try {
      ReadTable(name);
    } catch (const platform::Exception&) {
    }
  }
  database->Close();
}

}  // namespace

// libFuzzer calls this once, before the first input, so the engine is started before any component
// is built.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mvr_fuzz::StartQuietEngine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = mvr_fuzz::ScratchPath("content_road_fuzz");
  mvr_fuzz::WriteFileBytes(path, data, size);
  try {
    ReadDatabase(path);
  } catch (const platform::Exception&) {
  }
  // Reached after a failure too; by then ReadDatabase has destroyed its components. An exception
  // of another kind is not caught above and ends the run as a crash.
  mvr_fuzz::RemoveScratch(path);
  return 0;
}
