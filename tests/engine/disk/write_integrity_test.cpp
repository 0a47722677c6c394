// Writes on a file whose page headers or maps were changed from outside: the
// write either fails with a native code and leaves every byte of the file as
// it was, or succeeds and every other table reads back as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/common/project_errors.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;
using testing::Patch;
using testing::PatchValue;
using testing::ReadAll;
using testing::ScratchDir;
using testing::kLastUsedPageNoOffset;

constexpr std::int32_t kSession = 0;
constexpr std::uint16_t kPageSize = 1024;
constexpr std::int64_t kPageHeaderSize = 40;
// Offset, within a page header, of the 32-bit number of the next page in a chain. Overwriting it
// redirects the chain without touching the page's data area.
constexpr std::int64_t kNextPageNoOffset = 10;
// A name this long leaves room for one record per page: every insert takes a new page.
constexpr std::int32_t kNameSize = 900;

std::int64_t PageOffset(std::int32_t page_no) { return testing::PageOffset(page_no, kPageSize); }

// Sets field 1 alone, through a zero-filled buffer one byte longer than the field, so the copied
// text stays terminated. The name may have at most kNameSize characters, since the copy has no
// length check of its own.
void InsertName(TMVRDiskTable& table, const std::string& name) {
  auto record = table.NewRecordBuffer();
  std::vector<char> text(kNameSize + 1, 0);
  std::memcpy(text.data(), name.data(), name.size());
  TMVRBaseFieldManager::WriteRecordField(1, table.FieldDefs(), text.data(), record);
  table.InsertRecord(kSession, record);
}

// Opens its own table object and collects names in the order the reads deliver them, so comparing
// two results checks order as well as content. The first read happens in the loop's initializer;
// if it delivers nothing, the result is empty.
std::vector<std::string> ReadNames(DatabaseCatalog& catalog, const std::string& table_name) {
  auto table = TMVRDiskTable::Open(catalog, table_name, kSession);
  auto record = table->NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  std::vector<std::string> names;
  for (table->GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
       table->GetRecord(kSession, request)) {
    std::vector<char> text(kNameSize + 1, 0);
    TMVRBaseFieldManager::ReadRecordField(1, table->FieldDefs(), text.data(), record);
    names.emplace_back(text.data());
  }
  return names;
}

// Two tables, "a" and "b", of four records each, made on the write road.
class WriteIntegrityTest : public ::testing::Test {
 protected:
  // Creates the file anew and refills the fields below, so a test can call it once per case and
  // start from undamaged pages. Page numbers taken from a_, b_ or b_first_record_page_ are valid
  // only after this has run.
  void Build(const TMVRPassword& password) {
    password_ = password;
    file_ = dir_.File("two.mvr");
    DatabaseCatalog::CreateDatabase(file_, password_, {kPageSize, 4, 10});
    DatabaseCatalog catalog(file_, password_, false);
    for (const std::string name : {"a", "b"}) {
      TMVRFieldDefs fields;
      fields.AddField("Id", 12);
      fields.AddField("Name", 2, kNameSize);
      auto table =
          TMVRDiskTable::Create(catalog, name, fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
      for (int i = 0; i < 4; ++i) InsertName(*table, name + std::to_string(i));
    }
    a_ = catalog.Tables().GetTableInfo("a");
    b_ = catalog.Tables().GetTableInfo("b");
    auto b = TMVRDiskTable::Open(catalog, "b", kSession);
    // Found through the record page index, as the table list entry names only metadata, state and
    // lock pages. The derived fixtures use this page as a target for damage.
    ASSERT_TRUE(b->RecordManager().RecordPageIndex().FirstPage(kSession, b_first_record_page_));
    b_names_ = ReadNames(catalog, "b");
    a_names_ = ReadNames(catalog, "a");
  }

  // Table b, read from a fresh read-only open, holds what it held.
  void ExpectTableBAsBefore() {
    DatabaseCatalog catalog(file_, password_, true);
    EXPECT_EQ(ReadNames(catalog, "b"), b_names_);
  }

  ScratchDir dir_;
  std::string file_;
  TMVRPassword password_;
  TableListEntry a_;
  TableListEntry b_;
  std::int32_t b_first_record_page_ = -1;
  std::vector<std::string> a_names_;
  std::vector<std::string> b_names_;
};

// Public getters for the case table: its lambdas take a StateChainTest reference, and C++ does not
// let the generated test class reach protected base members through a reference to that type.
class StateChainTest : public WriteIntegrityTest {
 public:
  const TableListEntry& A() const { return a_; }
  const TableListEntry& B() const { return b_; }
  std::int32_t BFirstRecordPage() const { return b_first_record_page_; }
};

// Each case points the next-page link of table a's state page at a page that is not a continuation
// of it, the last one making a cycle. Inserts into a must still work, and b must keep its records,
// which shows that the pages behind the link were not taken for a's own.
TEST_F(StateChainTest, LinkOutOfTheStateFileIsCutWithoutFreeingWhatItLeadsTo) {
  struct Case {
    const char* name;
    std::function<std::int32_t(const StateChainTest&)> target;
  };
  const Case cases[] = {
      {"another table's state page", [](const StateChainTest& t) { return t.B().state_start_page_no; }},
      {"another table's record page", [](const StateChainTest& t) { return t.BFirstRecordPage(); }},
      {"the state page itself", [](const StateChainTest& t) { return t.A().state_start_page_no; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding removes the link left by the previous case. It must come before c.target is
    // called, which reads page numbers that Build sets.
    Build(TMVRPassword());
    // Table a's one-page state file now claims a second page.
    PatchValue<std::int32_t>(file_, PageOffset(a_.state_start_page_no) + kNextPageNoOffset, c.target(*this));
    {
      // The block closes the writing catalog first, so the checks after it work from a new
      // read-only open.
      DatabaseCatalog catalog(file_, password_, false);
      auto a = TMVRDiskTable::Open(catalog, "a", kSession);
      for (int i = 0; i < 3; ++i) InsertName(*a, "more" + std::to_string(i));
    }
    ExpectTableBAsBefore();
    DatabaseCatalog catalog(file_, password_, true);
    // Four records from Build plus three inserted here: seven names.
    EXPECT_EQ(ReadNames(catalog, "a").size(), a_names_.size() + 3);
  }
}

// One kind of damage to the allocation data. damage_after_open decides whether it is applied
// before the catalog opens or while the catalog and table a are already open.
struct AllocationCase {
  const char* name;
  bool encrypted;
  bool damage_after_open;
  // Changes the file; gets the fixture for the page numbers.
  std::function<void(WriteIntegrityTest&, const std::string&)> damage;
};

class OfferedPageTest : public WriteIntegrityTest {
 public:
  std::int32_t BFirstRecordPage() const { return b_first_record_page_; }
  void Run(const AllocationCase& c);
};

// Builds a file, damages it and expects an insert into a to be refused with kAllocatedPageNotFree.
// The record count must stay at four and the file must not change by a byte, even after the
// catalog has closed.
void OfferedPageTest::Run(const AllocationCase& c) {
  SCOPED_TRACE(c.name);
  Build(c.encrypted ? TMVRPassword("secret", 4) : TMVRPassword());
  if (!c.damage_after_open) c.damage(*this, file_);
  std::vector<std::uint8_t> before;
  {
    DatabaseCatalog catalog(file_, password_, false);
    auto a = TMVRDiskTable::Open(catalog, "a", kSession);
    // A LastUsedPageNo of -1 is refused when the file is opened for writing, as the last test here
    // shows, so that damage can reach the insert only if it is made after the open.
    if (c.damage_after_open) c.damage(*this, file_);
    // Taken after both the damage and the open, so the comparison covers just the insert and the
    // closing of the catalog.
    before = ReadAll(file_);
    EXPECT_EQ(NativeCodeOf([&] { InsertName(*a, "lost"); }), project_errors::kAllocatedPageNotFree);
    EXPECT_EQ(a->GetRecordCountNatural(), static_cast<std::int64_t>(a_names_.size()));
  }
  EXPECT_EQ(ReadAll(file_), before) << "the failed insert changed the file";
  if (!c.damage_after_open) ExpectTableBAsBefore();
}

TEST_F(OfferedPageTest, PageTheMapsMustNotHandOutIsRefusedBeforeAnythingIsWritten) {
  // Clears the 984 bytes (1024 - 40) behind the header of page 0 and keeps the header. A cleared
  // bit means a free page, so the map then offers even the page it is stored on.
  auto zero_first_pfs_data = [](WriteIntegrityTest&, const std::string& file) {
    Patch(file, PageOffset(0) + kPageHeaderSize, std::vector<std::uint8_t>(kPageSize - kPageHeaderSize, 0));
  };
  const AllocationCase cases[] = {
      {"first PFS map zeroed: the map page itself is offered", false, false, zero_first_pfs_data},
      {"first PFS map zeroed in an encrypted file", true, false, zero_first_pfs_data},
      {"in-use bit of another table's record page cleared", false, false,
       [](WriteIntegrityTest& test, const std::string& file) {
         // The cast holds because Run passes *this, which is an OfferedPageTest; the getter does
         // not exist in the base fixture.
         const std::int32_t page = static_cast<OfferedPageTest&>(test).BFirstRecordPage();
         // One bit per page, lowest bit first. Page 21 would be bit 5 of the third map byte (21 /
         // 8 = 2, 21 % 8 = 5), at offset 42 of page 0, and its mask is 0x20. Reading the byte
         // first keeps the bits of the seven neighbouring pages.
         const std::int64_t at = PageOffset(0) + kPageHeaderSize + page / 8;
         std::uint8_t byte = ReadAll(file).at(static_cast<std::size_t>(at));
         Patch(file, at, {static_cast<std::uint8_t>(byte & ~(1u << (page % 8)))});
       }},
      {"LastUsedPageNo set to -1 while the file is open: the system directory is offered", false, true,
       [](WriteIntegrityTest&, const std::string& file) {
         PatchValue<std::int32_t>(file, kLastUsedPageNoOffset, -1);
       }},
  };
  for (const auto& c : cases) Run(c);
}

TEST_F(WriteIntegrityTest, OpenForWritingRefusesLastUsedPageNoBelowANamedPage) {
  Build(TMVRPassword());
  // The highest of the start pages that the two table list entries name. LastUsedPageNo must not
  // lie below it.
  const std::int32_t highest_named =
      std::max({a_.metadata_start_page_no, a_.state_start_page_no, a_.locks_start_page_no,
                b_.metadata_start_page_no, b_.state_start_page_no, b_.locks_start_page_no});
  // highest_named - 1 is the largest value that must be refused. No rebuild is needed between
  // rounds: each one overwrites the same field, and the refused open is checked to have written
  // nothing.
  for (std::int32_t last_used : {-1, 1, highest_named - 1}) {
    SCOPED_TRACE(last_used);
    PatchValue<std::int32_t>(file_, kLastUsedPageNoOffset, last_used);
    const std::vector<std::uint8_t> before = ReadAll(file_);
    EXPECT_EQ(NativeCodeOf([&] { DatabaseCatalog catalog(file_, password_, false); }),
              project_errors::kLastUsedPageBelowNamed);
    EXPECT_EQ(ReadAll(file_), before);
    ExpectTableBAsBefore();  // reading does not depend on the field
  }
}

}  // namespace
}  // namespace mvr
