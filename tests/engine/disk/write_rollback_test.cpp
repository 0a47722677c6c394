// A write that fails after it took pages is rolled back: the file is left
// byte for byte as it was, also when the maps had to grow the file and when
// the header area or the file's end were damaged beforehand. A rollback that
// finds the maps changed by someone else since frees only its own pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/project_errors.h"
#include "engine/core/page_header.h"
#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/free_space_manager.h"
#include "engine/disk/integrity_checker.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;
using testing::Patch;
using testing::PatchValue;
using testing::ReadAll;
using testing::ScratchDir;
using testing::kTotalPageCountOffset;
using testing::kLastUsedPageNoOffset;
using testing::WriteAll;

constexpr std::int32_t kSession = 0;
constexpr std::uint16_t kPageSize = 1024;
constexpr std::int64_t kPageHeaderSize = 40;
constexpr std::int64_t kPageTypeOffset = 8;
// Larger than the pages free after the table is made: the maps hand out the
// free pages first and then grow the file.
constexpr std::int32_t kLargeValueSize = 20000;

std::int64_t PageOffset(std::int32_t page_no) { return testing::PageOffset(page_no, kPageSize); }

template <typename T>
T ReadValue(const std::string& file, std::int64_t offset) {
  const std::vector<std::uint8_t> bytes = ReadAll(file);
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

void InsertWithValue(TMVRDiskTable& table, std::int32_t size) {
  auto record = table.NewRecordBuffer();
  std::vector<std::uint8_t> value(static_cast<std::size_t>(size), 0x5A);
  auto writer = table.OpenBlobStream(kSession, record, 1, true);
  writer.Blob->WriteBuffer(value.data(), size);
  table.BlobManager()->StoreBlobValue(record, 1, writer);
  table.InsertRecord(kSession, record);
  table.ReleaseRecordBuffer(record);
}

// The damage that makes the insert fail once its BLOB value took its pages,
// when the record part reads the record page index.
struct IndexDamage {
  const char* name;
  std::int64_t offset_in_page;
  std::uint16_t value;
  std::int32_t code;
};

// The shape of the file around the maps before the failed insert.
struct FileShape {
  const char* name;
  std::function<void(const std::string& file, std::int32_t highest_named_page)> apply;
};

class WriteRollbackTest : public ::testing::Test {
 protected:
  // One table "t" (Id, a BLOB field) with two records; returns the page of
  // the root of its record page index.
  std::int32_t Build(const TMVRPassword& password) {
    password_ = password;
    file_ = dir_.File("rollback.mvr");
    DatabaseCatalog::CreateDatabase(file_, password_, {kPageSize, 4, 10});
    DatabaseCatalog catalog(file_, password_, false);
    TMVRFieldDefs fields;
    fields.AddField("Id", 12);
    fields.AddField("Data", 31).BlobBlockSize = 512;
    auto table = TMVRDiskTable::Create(catalog, "t", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
    InsertWithValue(*table, 3000);
    InsertWithValue(*table, 100);
    const TableListEntry entry = catalog.Tables().GetTableInfo("t");
    highest_named_page_ =
        std::max({entry.metadata_start_page_no, entry.state_start_page_no, entry.locks_start_page_no});
    return table->RecordManager().RecordPageIndex().RootPageNo();
  }

  // Inserts a record with a large value into the damaged file; the insert
  // fails with `code` and the file is left as it was.
  void ExpectFailedInsertLeavesFile(std::int32_t code) {
    const std::vector<std::uint8_t> before = ReadAll(file_);
    {
      DatabaseCatalog catalog(file_, password_, false);
      auto table = TMVRDiskTable::Open(catalog, "t", kSession);
      EXPECT_EQ(NativeCodeOf([&] { InsertWithValue(*table, kLargeValueSize); }), code);
      EXPECT_EQ(table->GetRecordCountNatural(), 2);
    }
    const std::vector<std::uint8_t> after = ReadAll(file_);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before) << "the failed insert changed the file";
  }

  ScratchDir dir_;
  std::string file_;
  TMVRPassword password_;
  std::int32_t highest_named_page_ = -1;
};

TEST_F(WriteRollbackTest, FailedInsertLeavesEveryByteOfTheFile) {
  const IndexDamage damages[] = {
      {"record page index root of another page type", kPageTypeOffset, kPageTypeTableBlob, 20153},
      {"record page index root with a bad leaf flag", kPageHeaderSize, 0x0202,
       project_errors::kIndexPageMalformed},
  };
  const FileShape shapes[] = {
      {"as written", [](const std::string&, std::int32_t) {}},
      {"header counts more pages than the file holds",
       [](const std::string& file, std::int32_t) {
         PatchValue<std::int32_t>(file, kTotalPageCountOffset,
                                  ReadValue<std::int32_t>(file, kTotalPageCountOffset) + 5);
       }},
      {"a partial page after the last one",
       [](const std::string& file, std::int32_t) {
         std::vector<std::uint8_t> bytes = ReadAll(file);
         bytes.insert(bytes.end(), 300, 0xA5);
         WriteAll(file, bytes);
       }},
      {"LastUsedPageNo below the highest page in use",
       [](const std::string& file, std::int32_t highest_named_page) {
         PatchValue<std::int32_t>(file, kLastUsedPageNoOffset, highest_named_page);
       }},
  };
  for (const bool encrypted : {false, true}) {
    for (const IndexDamage& damage : damages) {
      // In an encrypted file a changed data area fails its checksum instead.
      if (encrypted && damage.offset_in_page >= kPageHeaderSize) continue;
      for (const FileShape& shape : shapes) {
        SCOPED_TRACE(std::string(encrypted ? "encrypted, " : "plain, ") + damage.name + ", " + shape.name);
        const std::int32_t root = Build(encrypted ? TMVRPassword("secret", 4) : TMVRPassword());
        PatchValue<std::uint16_t>(file_, PageOffset(root) + damage.offset_in_page, damage.value);
        shape.apply(file_, highest_named_page_);
        ExpectFailedInsertLeavesFile(damage.code);
      }
    }
  }
}

TEST_F(WriteRollbackTest, FailedTableAddLeavesTheFileButTheObjectIdCounter) {
  constexpr std::int64_t kNextObjectIdOffset = 376;
  Build(TMVRPassword());
  TMVRFieldDefs fields;
  fields.AddField("Id", 12);
  fields.AddField("Data", 31).BlobBlockSize = 512;
  // A copy shows which page the new table's record page index takes. The
  // file itself is then given bytes past its last page up to that page, whose
  // header claims an owner: the maps' offer of it is refused once the table
  // list entry and the table's files were made.
  const std::string copy = dir_.File("copy.mvr");
  WriteAll(copy, ReadAll(file_));
  std::int32_t index_root = -1;
  {
    DatabaseCatalog catalog(copy, password_, false);
    auto added =
        TMVRDiskTable::Create(catalog, "added", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
    index_root = added->RecordManager().RecordPageIndex().RootPageNo();
  }
  std::vector<std::uint8_t> padded = ReadAll(file_);
  padded.resize(static_cast<std::size_t>(PageOffset(index_root) + kPageHeaderSize), 0);
  WriteAll(file_, padded);
  PatchValue<std::int32_t>(file_, PageOffset(index_root) + 4, 5);
  PatchValue<std::uint16_t>(file_, PageOffset(index_root) + kPageTypeOffset, kPageTypeTableBlob);
  const std::vector<std::uint8_t> before = ReadAll(file_);
  {
    DatabaseCatalog catalog(file_, password_, false);
    EXPECT_EQ(NativeCodeOf([&] {
                TMVRDiskTable::Create(catalog, "added", fields, TMVRConstraintDefs(), TMVRIndexDefs(),
                                      kSession);
              }),
              project_errors::kAllocatedPageNotFree);
    std::vector<std::string> names;
    catalog.Tables().ListTables(names);
    EXPECT_EQ(names, std::vector<std::string>{"t"});
  }
  std::vector<std::uint8_t> after = ReadAll(file_);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(ReadValue<std::int32_t>(file_, kNextObjectIdOffset), [&] {
    std::int32_t value = 0;
    std::memcpy(&value, before.data() + kNextObjectIdOffset, sizeof value);
    return value;
  }());
  std::copy(before.begin() + kNextObjectIdOffset, before.begin() + kNextObjectIdOffset + 4,
            after.begin() + kNextObjectIdOffset);
  EXPECT_TRUE(after == before) << "the failed table add changed the file";
}

// Two sessions take pages; the second commits before the first rolls back,
// so the maps are no longer as the first left them.
TEST_F(WriteRollbackTest, RollbackAfterAnotherSessionsCommitFreesOnlyItsOwnPages) {
  Build(TMVRPassword());
  DatabaseCatalog catalog(file_, password_, false);
  TMVRDiskPageManager& manager = catalog.PageManager();
  TMVRIntegrityReport clean = TMVRIntegrityChecker(manager).Check();
  ASSERT_FALSE(clean.Damaged());

  std::vector<std::int32_t> rolled_back;
  for (int i = 0; i < 30; ++i) {
    PageRef page = PageRef::Add(manager, 1, kPageTypeTableBlob);
    rolled_back.push_back(page->page_no);
  }
  std::int32_t kept = -1;
  {
    PageRef page = PageRef::Add(manager, 2, kPageTypeTableBlob);
    kept = page->page_no;
  }
  manager.Commit(2);
  const std::int32_t last_rolled_back = rolled_back.back();
  const std::vector<std::uint8_t> header_before = [&] {
    auto bytes = ReadAll(file_);
    return std::vector<std::uint8_t>(bytes.begin() + PageOffset(rolled_back.front()),
                                     bytes.begin() + PageOffset(rolled_back.front()) + kPageHeaderSize);
  }();
  manager.Rollback(1);

  TMVRDatabaseFreeSpaceManager& maps = manager.FreeSpace();
  EXPECT_TRUE(maps.IsPageUsed(kept));
  for (std::int32_t page_no : rolled_back) {
    EXPECT_FALSE(maps.IsPageUsed(page_no)) << page_no;
  }
  // The committed page lies after the rolled-back ones: the file keeps its length.
  EXPECT_GT(kept, last_rolled_back);
  // The pages themselves were never written, and no freed stamp is put on them.
  auto bytes = ReadAll(file_);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + PageOffset(rolled_back.front()),
                                      bytes.begin() + PageOffset(rolled_back.front()) + kPageHeaderSize),
            header_before);
  TMVRIntegrityReport after = TMVRIntegrityChecker(manager).Check();
  EXPECT_FALSE(after.Damaged()) << (after.findings.empty() ? "" : after.findings.front().text);
  // The committed page belongs to no structure.
  EXPECT_EQ(after.leaked_pages, clean.leaked_pages + 1);
}

}  // namespace
}  // namespace mvr
