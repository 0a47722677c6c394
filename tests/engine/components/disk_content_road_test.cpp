// The content road over a real database file: the components open the
// database and the table "baby" and read the BLOB "flash" of its first
// record from disk table pages, for every cipher and compression algorithm.
#include <gtest/gtest.h>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "platform/memory_stream.h"
#include "tests/support/engine_fixture.h"

namespace mvr {
namespace {

constexpr const char* kPassword = "abc123def4567";

std::vector<std::uint8_t> Movie(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed + 1u;
  for (auto& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((state >> 16) % 7);
  }
  return bytes;
}

class DiskContentRoadTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();  // the engine's start installs the disk table opener
    file_ = scratch_.File("ya.rar");
  }

  void WriteDatabase(std::uint8_t cipher, std::uint8_t algorithm, const std::vector<std::uint8_t>& movie) {
    std::filesystem::remove(file_);
    const TMVRPassword password(kPassword, cipher);
    DatabaseCatalog::CreateDatabase(file_, password);
    DatabaseCatalog catalog(file_, password, false);
    TMVRFieldDefs fields;
    fields.AddField("id", 7);
    auto& flash = fields.AddField("flash", 31);
    flash.BlobCompressionAlgorithm = algorithm;
    flash.BlobCompressionMode = algorithm == 0 ? 0 : 6;
    auto table = TMVRDiskTable::Create(catalog, "baby", fields, TMVRConstraintDefs(), TMVRIndexDefs(), 0);
    for (std::int32_t id = 1; id <= 2; ++id) {
      auto record = table->NewRecordBuffer();
      TMVRBaseFieldManager::WriteRecordField(0, table->FieldDefs(), &id, record);
      const auto value = id == 1 ? movie : Movie(10, 9);
      auto writer = table->OpenBlobStream(0, record, 1, true);
      writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
      table->BlobManager()->StoreBlobValue(record, 1, writer);
      table->InsertRecord(0, record);
    }
  }

  // `whole`: in one read, as the player reads the movie; else in the
  // platform's copy chunks.
  std::vector<std::uint8_t> ReadFirstMovie(bool whole = false) {
    platform::TComponent form(nullptr);
    form.SetName("Form1");
    auto* database = new TMVRDatabase(&form);
    database->SetName("learn2");
    database->SetDatabaseName("learn2");
    database->SetDatabaseFileName(file_);
    database->SetPassword(kPassword);
    database->SetDisableTempFiles(true);
    auto* table = new TMVRTable(&form);
    table->SetName("MVRTable3");
    table->SetDatabaseName("learn2");
    database->Open();
    table->SetTableName("baby");
    table->Open();
    platform::TMemoryStream memory;
    std::unique_ptr<platform::TStream> blob =
        table->CreateBlobStream(table->FieldByName("flash"), platform::TBlobStreamMode::bmRead);
    const std::int64_t size = blob->Size();
    if (whole) {
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
      if (size > 0) blob->ReadBuffer(bytes.data(), static_cast<std::int32_t>(size));
      memory.WriteBuffer(bytes.data(), static_cast<std::int32_t>(size));
    } else if (size > 0) {
      memory.CopyFrom(*blob, size);
    }
    blob.reset();
    table->Close();
    database->Close();
    auto bytes = memory.Bytes();
    return {bytes.begin(), bytes.end()};
  }

  std::string file_;
};

TEST_F(DiskContentRoadTest, ReadsTheFirstRecordsBlobFromTheFile) {
  struct Case {
    std::uint8_t cipher;
    std::uint8_t algorithm;
    std::size_t size;
  };
  for (const Case& c : {Case{0, 1, 300000}, Case{3, 2, 100000}, Case{7, 0, 50000}, Case{255, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << "cipher " << int(c.cipher) << " algorithm " << int(c.algorithm));
    const auto movie = Movie(c.size, c.cipher);
    WriteDatabase(c.cipher, c.algorithm, movie);
    EXPECT_EQ(ReadFirstMovie(), movie);
  }
}

// A movie of many blocks read whole decodes them on the engine's pool; every
// thread count gives the same bytes.
TEST_F(DiskContentRoadTest, EveryDecoderThreadCountReadsTheSameMovie) {
  for (const std::uint8_t algorithm : {1, 2, 3}) {
    const auto movie = Movie(12 * 102400 + 5, algorithm);
    WriteDatabase(1, algorithm, movie);
    for (const int threads : {1, 4, 0}) {
      TMVREngine::SetDecoderThreads(threads);
      EXPECT_EQ(ReadFirstMovie(true), movie) << "algorithm " << int{algorithm} << " threads " << threads;
    }
  }
}

}  // namespace
}  // namespace mvr
