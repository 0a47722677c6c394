// A test fixture with a started engine and scripted dialogs, plus helpers to
// make real database files and to take the code or message of a failure.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/components/dialogs.h"
#include "engine/components/engine.h"
#include "engine/components/scripted_dialogs.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr::testing {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMVREngine::Start();
    auto dialogs = std::make_unique<TMVRScriptedDialogs>();
    dialogs_ = dialogs.get();
    previous_dialogs_ = SetDialogs(std::move(dialogs));
  }
  void TearDown() override {
    TMVREngine::Stop();
    SetDialogs(std::move(previous_dialogs_));
  }

  // A real database file with empty tables of the given names.
  std::string MakeDatabase(const std::string& name, const std::string& password, std::uint8_t cipher_id = 1,
                           const std::vector<std::string>& tables = {}) {
    std::string path = scratch_.File(name);
    DatabaseCatalog::CreateDatabase(path, TMVRPassword(password, cipher_id));
    if (!tables.empty()) {
      DatabaseCatalog catalog(path, TMVRPassword(password, cipher_id), false);
      for (const std::string& table : tables) catalog.AddTable(table);
    }
    return path;
  }

  // A real content database: table "baby" with "id" (integer) and "flash"
  // (BLOB, `algorithm` at mode 6), one record per movie (nullopt: null flash).
  std::string MakeContentDatabase(const std::string& name, const std::string& password,
                                  std::uint8_t cipher_id,
                                  const std::vector<std::optional<std::vector<std::uint8_t>>>& movies,
                                  std::uint8_t algorithm = 1) {
    std::string path = scratch_.File(name);
    TMVRPassword record_password(password, cipher_id);
    DatabaseCatalog::CreateDatabase(path, record_password);
    DatabaseCatalog catalog(path, record_password, false);
    TMVRFieldDefs fields;
    fields.AddField("id", 7);
    TMVRFieldDef& flash = fields.AddField("flash", 31);
    flash.BlobCompressionAlgorithm = algorithm;
    flash.BlobCompressionMode = algorithm == 0 ? 0 : 6;
    auto table = TMVRDiskTable::Create(catalog, "baby", fields, TMVRConstraintDefs(), TMVRIndexDefs(), 0);
    std::int32_t id = 0;
    for (const auto& movie : movies) {
      std::vector<std::uint8_t> record = table->NewRecordBuffer();
      ++id;
      TMVRBaseFieldManager::WriteRecordField(0, table->FieldDefs(), &id, record);
      if (movie) {
        auto writer = table->OpenBlobStream(0, record, 1, true);
        if (!movie->empty())
          writer.Blob->WriteBuffer(movie->data(), static_cast<std::int32_t>(movie->size()));
        table->BlobManager()->StoreBlobValue(record, 1, writer);
      }
      table->InsertRecord(0, record);
      table->ReleaseRecordBuffer(record);
    }
    return path;
  }

  ScratchDir scratch_;
  TMVRScriptedDialogs* dialogs_ = nullptr;

 private:
  std::unique_ptr<TMVRDialogs> previous_dialogs_;
};

// The message of the platform exception `f` raises; empty when none.
template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const platform::Exception& e) {
    return e.Message();
  }
  return {};
}

}  // namespace mvr::testing
