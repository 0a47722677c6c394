#include <gtest/gtest.h>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/local/local_cursor.h"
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
    Make("en-US", {{1, "pear"}, {2, "Apple"}, {3, "fig"}, {4, "banana"}, {5, "apple"}});
  }
  void Make(const std::string& locale, const std::vector<std::pair<std::int32_t, std::string>>& rows,
            const std::string& code_page = "ISO-8859-1") {
    table_.reset();
    database_.reset();
    const std::string path = scratch_.File("indexed_" + locale + ".db");
    TMVRFieldDefs fields;
    fields.AddField("id", 7);
    fields.AddField("name", 2, 30);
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
        {{"ByNameNoCase", {{"name", false, true}}, 3, true, locale, {}, code_page},
         {"ByName", {{"name"}}, 3, true, locale, {}, code_page},
         {"ByIdDesc", {{"id", true}}, 3, true, locale, {}, code_page}});
    database_ = std::make_unique<TMVRDatabase>(nullptr);
    database_->SetName("db");
    database_->SetDatabaseName("indexed");
    database_->SetDatabaseFileName(path);
    database_->SetReadOnly(true);
    database_->SetCollation(locale);
    database_->SetCodePage(code_page);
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
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{5, 2, 4, 3, 1}));  // en-US: apple before Apple
  table_->Close();
  // Only a descending index has id first: the session gets a temporary
  // index in ascending order, listed with the cursor's definitions only.
  table_->SetIndexFieldNames("id");
  table_->Open();
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  const std::string name = table_->Cursor()->IndexName;
  EXPECT_EQ(name.rfind("TEMPORARY_INDEX_{", 0), 0u) << name;
  table_->SetIndexFieldNames("name");
  table_->SetIndexFieldNames("id");  // the same temporary index serves again
  EXPECT_EQ(table_->Cursor()->IndexName, name);
  table_->Close();
  // Fields no index of the table can be made from still raise.
  table_->SetIndexFieldNames("nothing");
  EXPECT_ANY_THROW(table_->Open());
}

TEST_F(IndexedTableTest, SwitchingTheOrderKeepsTheCurrentRecord) {
  table_->SetIndexName("ByIdDesc");
  table_->Open();
  table_->Next();  // 5, then 4
  ASSERT_EQ(Id(), 4);
  table_->SetIndexName("ByName");
  EXPECT_EQ(Id(), 4);
  // By name the ids run 5, 2, 4, 3, 1. The switch stays on id 4, the third of them, so 4, 3 and 1
  // remain.
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{4, 3, 1}));
  table_->Last();
  std::vector<std::int32_t> back;
  // Bof turns true only when Prior fails to move back, so the first record is collected too.
  for (; !table_->Bof(); table_->Prior()) back.push_back(Id());
  EXPECT_EQ(back, (std::vector<std::int32_t>{1, 3, 4, 2, 5}));
  table_->SetRecNo(2);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(table_->RecNo(), 2);
}

// The database's collation orders the searches: a tree built in Swedish
// order (a-ring after z) is searched right only with that collation.
TEST_F(IndexedTableTest, SearchesUseTheDatabaseCollation) {
  // The byte 0xE5 is a-ring in the Western single-byte code page. Swedish order is therefore apa,
  // ost, zebra, then the two a-ring names, which gives the ids 3, 5, 1, 4, 2.
  const std::vector<std::pair<std::int32_t, std::string>> rows = {
      {1, "zebra"}, {2, "\xE5sa"}, {3, "apa"}, {4, "\xE5ra"}, {5, "ost"}};
  Make("sv-SE", rows);
  table_->SetIndexName("ByName");
  table_->Open();
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{3, 5, 1, 4, 2}));
  table_->SetRecNo(3);
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(table_->RecNo(), 3);  // found by searching the tree for its key
  table_->Close();
  database_->Close();
  database_->SetCollation("en-US");
  database_->Open();
  table_->Open();
  // Going to number 3 still reaches id 1, as the stored order of the tree has not changed. Only
  // the way back, from key to number, depends on the collation.
  table_->SetRecNo(3);
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(table_->RecNo(), -1);  // the English order looks for "zebra" after "\xE5ra"
}

// The database's code page decodes the text the collation compares: a tree of
// GBK names built in the order of their characters is searched right only
// when the text is read as CP936 (read as Latin-1, the bytes say otherwise).
TEST_F(IndexedTableTest, SearchesDecodeTextWithTheDatabaseCodePage) {
  const std::vector<std::pair<std::int32_t, std::string>> rows = {
      {1, "\xD6\xD0"}, {2, "\xB0\xA2"}, {3, "\xD2\xBB"}, {4, "\xB1\xB1"}, {5, "\xC4\xE3"}};  // 中 阿 一 北 你
  Make("en-US", rows, "CP936");
  table_->SetIndexName("ByName");
  table_->Open();
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{3, 1, 5, 4, 2}));  // U+4E00, 4E2D, 4F60, 5317, 963F
  table_->SetRecNo(2);
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(table_->RecNo(), 2);
  table_->Close();
  database_->Close();
  database_->SetCodePage("ISO-8859-1");  // "\xD6\xD0" reads "ÖÐ", after every other key
  database_->Open();
  table_->Open();
  table_->SetRecNo(2);
  EXPECT_EQ(Id(), 1);
  EXPECT_EQ(table_->RecNo(), -1);
}

// Text literals of filters and ranges are stored text of the database's code
// page unless the caller sets an encoder: a CP936 database finds its GBK names
// from UTF-8, and a character CP936 cannot hold is a syntax error (30999).
TEST_F(IndexedTableTest, FilterAndRangeTextFollowTheDatabaseCodePage) {
  const std::vector<std::pair<std::int32_t, std::string>> rows = {
      {1, "\xD6\xD0"}, {2, "\xB0\xA2"}, {3, "\xD2\xBB"}};  // 中 阿 一
  Make("en-US", rows, "CP936");
  table_->SetIndexName("ByName");
  table_->Open();
  table_->SetFilter("name = '\xE4\xB8\xAD'");  // UTF-8 of 中
  table_->SetFiltered(true);
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{1}));
  table_->SetFiltered(false);
  TMVRFilterLiteral low;
  low.kind = TMVRFilterLiteral::Kind::kText;
  low.text = "\xE4\xB8\xAD";  // 中 to 阿: U+4E2D..U+963F
  TMVRFilterLiteral high = low;
  high.text = "\xE9\x98\xBF";
  table_->SetRange({low}, {high});
  table_->First();
  EXPECT_EQ(Rest(), (std::vector<std::int32_t>{1, 2}));
  table_->CancelRange();
  table_->SetFiltered(true);
  try {
    table_->SetFilter("name = '\xF0\x9F\x98\x80'");  // U+1F600: not in CP936
    ADD_FAILURE();
  } catch (const EMVRException& error) {
    EXPECT_EQ(error.NativeError(), 30999);
  }
}

TEST_F(IndexedTableTest, UnknownCodePageIsRefusedWhenSet) {
  try {
    database_->SetCodePage("UTF-16");
    ADD_FAILURE();
  } catch (const EMVRException& error) {
    EXPECT_EQ(error.NativeError(), project_errors::kCodePageUnknown);
  }
  EXPECT_EQ(database_->CodePage(), "ISO-8859-1");
}

}  // namespace
}  // namespace mvr
