#include <gtest/gtest.h>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "tests/engine/disk/indexed_table_file.h"
#include "tests/support/engine_fixture.h"

namespace mvr {
namespace {

// A real file: table "t" (id INTEGER, name STRING(30)) with "ByName" (name),
// "ByNameNoCase" (name, case-insensitive) and "ByIdDesc" (id descending).
class IndexedTableTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const std::string path = scratch_.File("indexed.db");
    TMVRFieldDefs fields;
    fields.AddField("id", 7);
    fields.AddField("name", 2, 30);
    const std::vector<std::pair<std::int32_t, std::string>> rows = {
        {1, "pear"}, {2, "Apple"}, {3, "fig"}, {4, "banana"}, {5, "apple"}};
    testing::MakeIndexedTableFile(
        path, "t", fields,
        [&](TMVRDiskTable& table) {
          std::vector<std::uint8_t> record = table.NewRecordBuffer();
          for (const auto& [id, name] : rows) {
            table.FieldManager().InitRecordBuffer(record, false, nullptr);
            TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &id, record);
            std::vector<char> text(31, 0);
            std::copy(name.begin(), name.end(), text.begin());
            TMVRBaseFieldManager::WriteRecordField(1, table.FieldDefs(), text.data(), record);
            table.InsertRecord(0, record);
          }
        },
        {{"ByNameNoCase", {{"name", false, true}}}, {"ByName", {{"name"}}}, {"ByIdDesc", {{"id", true}}}});
    database_ = std::make_unique<TMVRDatabase>(nullptr);
    database_->SetName("db");
    database_->SetDatabaseName("indexed");
    database_->SetDatabaseFileName(path);
    database_->SetReadOnly(true);
    database_->Open();
    table_ = std::make_unique<TMVRTable>(nullptr);
    table_->SetDatabaseName("indexed");
    table_->SetTableName("t");
  }
  void TearDown() override {
    table_.reset();
    database_.reset();
    EngineTest::TearDown();
  }
  std::int32_t Id() {
    std::int32_t id = 0;
    table_->FieldByName("id").GetData(&id);
    return id;
  }
  std::vector<std::int32_t> Rest() {
    std::vector<std::int32_t> ids;
    for (; !table_->Eof(); table_->Next()) ids.push_back(Id());
    return ids;
  }

  std::unique_ptr<TMVRDatabase> database_;
  std::unique_ptr<TMVRTable> table_;
};

TEST_F(IndexedTableTest, IndexFieldNamesFindsTheIndexWithThoseColumnsAndOptions) {
  table_->SetIndexFieldNames("name");  // ascending, with case: not ByNameNoCase
  table_->Open();
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{2, 5, 4, 3, 1}));
  table_->Close();
  table_->SetIndexFieldNames("id");  // only a descending index has it
  EXPECT_THROW(table_->Open(), platform::EDatabaseError);
}

TEST_F(IndexedTableTest, SwitchingTheOrderKeepsTheCurrentRecord) {
  table_->SetIndexName("ByIdDesc");
  table_->Open();
  table_->Next();  // 5, then 4
  ASSERT_EQ(Id(), 4);
  table_->SetIndexName("ByName");
  EXPECT_EQ(Id(), 4);
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{4, 3, 1}));
  table_->Last();
  std::vector<std::int32_t> back;
  for (; !table_->Bof(); table_->Prior()) back.push_back(Id());
  EXPECT_EQ(back, (std::vector<std::int32_t>{1, 3, 4, 5, 2}));
  table_->SetRecNo(2);
  EXPECT_EQ(Id(), 5);
  EXPECT_EQ(table_->RecNo(), 2);
}

}  // namespace
}  // namespace mvr
