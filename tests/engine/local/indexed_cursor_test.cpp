#include <gtest/gtest.h>

#include <optional>

#include "engine/common/project_errors.h"
#include "engine/core/page_types.h"
#include "engine/local/catalog_database_data.h"
#include "engine/local/database_data_registry.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/indexed_table_file.h"
#include "tests/support/fake_database_data.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

// A row without a name is stored with that field null.
struct Row {
  std::int32_t id;
  std::optional<std::string> name;
};

// Table "t" (id INTEGER, name STRING(30)) with index "ByName" (name, cut at
// 20 characters) and "ByIdDesc" (id descending), trees of three levels.
class IndexedCursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TMVRDatabaseDataRegistry::Start();
    file_ = scratch_.File("indexed.db");
    Make({});
  }
  // Releases in dependency order: buffer, table, session, registry. The checks let it run when
  // Open was never called, and also in the middle of a test, as the last test does.
  void TearDown() override {
    if (cursor_.IsOpen) {
      cursor_.FreeRecordBuffer(buffer_);
      cursor_.CloseTable();
    }
    if (session_) session_->SetConnected(false);
    TMVRDatabaseDataRegistry::Stop();
  }

  void Make(std::vector<TMVRIndexColumn> extra_index,
            testing::IndexSpec::Root root = testing::IndexSpec::Root::kNone) {
    TMVRFieldDefs fields;
    fields.AddField("id", 7);
    fields.AddField("name", 2, 30);
    std::vector<testing::IndexSpec> indexes = {{"ByName", {{"name"}}}, {"ByIdDesc", {{"id", true}}}};
    if (!extra_index.empty()) indexes.push_back({"Broken", extra_index, 3, false, "en-US", root});
    tree_pages_ = testing::MakeIndexedTableFile(
        file_, "t", fields,
        [&](TMVRDiskTable& table) {
          std::vector<std::uint8_t> record = table.NewRecordBuffer();
          for (const Row& row : rows_) {
            table.FieldManager().InitRecordBuffer(record, false, nullptr);
            TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &row.id, record);
            if (row.name) {
              std::vector<char> text(31, 0);
              std::copy(row.name->begin(), row.name->end(), text.begin());
              TMVRBaseFieldManager::WriteRecordField(1, table.FieldDefs(), text.data(), record);
            }
            table.InsertRecord(0, record);
          }
        },
        indexes);
  }

  void Open(const std::string& index) {
    session_ = std::make_unique<TMVRLocalSession>();
    session_->DatabaseName = "db";
    session_->DatabaseFileName = file_;
    session_->SetConnected(true);
    cursor_.Session = session_.get();
    cursor_.TableName = "t";
    cursor_.OpenTable();
    cursor_.InitFieldDefs();
    buffer_ = cursor_.AllocateRecordBuffer();
    cursor_.CurrentBuffer = buffer_;
    cursor_.SetIndexName(index);
  }
  std::int32_t CurrentId() {
    std::int32_t id = 0;
    cursor_.ReadField(0, &id, buffer_);
    return id;
  }
  std::vector<std::int32_t> Walk(bool forward, std::size_t limit = 100) {
    std::vector<std::int32_t> ids;
    forward ? cursor_.First() : cursor_.Last();
    while (cursor_.GetRecord(forward ? 1 : 2) == 0 && ids.size() < limit) ids.push_back(CurrentId());
    return ids;
  }

  testing::ScratchDir scratch_;
  std::string file_;
  std::vector<Row> rows_ = {{1, "pear"},       {2, "Apple"},
                            {3, std::nullopt}, {4, "abcdefghijklmnopqrst1"},
                            {5, "apple"},      {6, "abcdefghijklmnopqrst0"},
                            {7, "pear"},       {8, "fig"},
                            {9, "Apple"}};
  std::vector<std::int32_t> tree_pages_;
  std::unique_ptr<TMVRLocalSession> session_;
  TMVRLocalCursor cursor_;
  std::uint8_t* buffer_ = nullptr;
};

TEST_F(IndexedCursorTest, WalksAnIndexBothWays) {
  Open("BYNAME");  // index names compare without regard to case
  // en-US order: NULL first, lower case before upper case.
  const std::vector<std::int32_t> by_name = {3, 6, 4, 5, 2, 9, 8, 1, 7};
  // Row 6 comes before row 4 although it was inserted later, so the character beyond the cut still
  // counts. Equal names keep insertion order: 2 before 9, 1 before 7.
  EXPECT_EQ(Walk(true), by_name);
  EXPECT_EQ(Walk(false), std::vector<std::int32_t>(by_name.rbegin(), by_name.rend()));
  cursor_.SetIndexName("ByIdDesc");
  EXPECT_EQ(Walk(true), (std::vector<std::int32_t>{9, 8, 7, 6, 5, 4, 3, 2, 1}));
  cursor_.SetIndexName("");
  EXPECT_EQ(Walk(true), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(IndexedCursorTest, RecordNumbersInIndexOrder) {
  Open("ByName");
  const std::vector<std::int32_t> by_name = {3, 6, 4, 5, 2, 9, 8, 1, 7};
  for (std::size_t n = 1; n <= by_name.size(); ++n) {
    // Record numbers start at 1 and count along the active index: number 2 is id 6 here, not id 2.
    cursor_.SetRecNo(static_cast<std::int64_t>(n));
    ASSERT_EQ(cursor_.GetRecord(0), 0);
    EXPECT_EQ(CurrentId(), by_name[n - 1]);
    EXPECT_EQ(cursor_.GetRecNo(), static_cast<std::int64_t>(n));
  }
  cursor_.SetRecNo(1000);  // clamped to the record count
  ASSERT_EQ(cursor_.GetRecord(0), 0);
  EXPECT_EQ(CurrentId(), 7);
  EXPECT_EQ(cursor_.GetRecord(1), 2);  // and it is the last one
  // Having run past the last record, the cursor has no record number to give.
  EXPECT_EQ(cursor_.GetRecNo(), -1);
}

// A walk continues from its position: on a cold cache each page of the tree
// is read once per pass, and each is fetched a few times (a step across a
// leaf fetches the pages on the way) rather than a path from the root per
// record.
TEST_F(IndexedCursorTest, AWalkReadsEachIndexPageOncePerPass) {
  rows_.clear();
  for (std::int32_t i = 0; i < 300; ++i) rows_.push_back({i, "name " + std::to_string(i * 7919 % 300)});
  for (const bool forward : {true, false}) {
    for (const auto& [index, position] : {std::pair{"ByName", 0}, std::pair{"ByIdDesc", 1}}) {
      TearDown();
      SetUp();
      Open(index);
      TMVRPageManager& pages =
          dynamic_cast<CatalogDatabaseData&>(*cursor_.DatabaseData).Catalog()->PageManager();
      pages.ResetReadCounts();
      EXPECT_EQ(Walk(forward, 1000).size(), rows_.size());
      const std::int64_t tree = tree_pages_[static_cast<std::size_t>(position)];
      ASSERT_GT(tree, 150) << "trees of several levels";
      EXPECT_EQ(pages.ReadCounts(kPageTypeTableIndex).reads, tree) << index << " forward " << forward;
      EXPECT_LE(pages.ReadCounts(kPageTypeTableIndex).fetches, 4 * tree) << index << " forward " << forward;
    }
  }
}

TEST_F(IndexedCursorTest, NaturalOrderNeverOpensAnIndex) {
  // An index over a field the table does not have: reading without it works.
  Make({{"no_such_field"}});
  Open("");
  EXPECT_EQ(Walk(true), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Selecting the index and calling First must not fail; the error comes from the first read, when
  // the index is needed.
  cursor_.SetIndexName("Broken");
  cursor_.First();
  EXPECT_EQ(NativeCodeOf([&] { cursor_.GetRecord(1); }), 20043);
}

// A root that is not a tree page of this index: a record page (the page
// layer refuses its type) or a page of the record page index (its key size
// is not the index's).
TEST_F(IndexedCursorTest, ARootThatIsNotThisIndexsPageGivesItsCode) {
  using Root = testing::IndexSpec::Root;
  for (const auto& [root, code] : {std::pair{Root::kRecordPage, 20153},
                                   std::pair{Root::kRecordPageIndex, project_errors::kIndexPageMalformed}}) {
    // Closes the previous round's cursor and session before the file is rewritten. In the first
    // round there is none, and only the registry is restarted.
    TearDown();
    SetUp();
    Make({{"id"}}, root);
    Open("Broken");
    // Both ends are tried because each direction makes its own descent from the root.
    for (const bool forward : {true, false}) {
      forward ? cursor_.First() : cursor_.Last();
      EXPECT_EQ(NativeCodeOf([&] { cursor_.GetRecord(forward ? 1 : 2); }), code);
    }
  }
}

}  // namespace
}  // namespace mvr
