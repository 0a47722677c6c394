/*
 * Checks how pages are handed out, freed and found again through the map pages at the start of a
 * database file. Each test starts from a newly created file with 1024-byte pages, whose maps
 * appear with the first allocation. Results are compared at several levels: the page numbers
 * returned, the counts in the header, the file size and the bytes stored in the pages.
 */
#include "engine/disk/free_space_manager.h"

#include <gtest/gtest.h>

#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/disk_page_manager.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

// `dir` is declared before `manager`, so the manager is destroyed first and the directory is
// removed after it.
class FreeSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("maps.mvr");
    manager.CreateDatabase(path, {}, 8, 1024);
  }
  TMVRDatabaseFreeSpaceManager& Maps() { return manager.FreeSpace(); }
  // Reads the two-byte page type at offset 8 of the page header, showing what is stored and not
  // what the maps claim.
  std::uint16_t StoredType(std::int32_t page_no) {
    std::uint16_t type = 0;
    manager.ReadPageBytes(&type, page_no, 2, 8);
    return type;
  }
  testing::ScratchDir dir;
  std::string path;
  TMVRDiskPageManager manager;
};

TEST_F(FreeSpaceTest, FirstAllocationCreatesTheMapsAndHandsOutPageTwo) {
  EXPECT_EQ(Maps().AllocatePage(), 2);
  EXPECT_EQ(manager.Header().total_page_count, 6);
  EXPECT_EQ(manager.Header().last_used_page_no, 2);
  // The header area takes 380 bytes, so six pages make a file of 6524 bytes. Pages 3 to 5 exist at
  // this point but are still free.
  EXPECT_EQ(manager.File().GetSize(), 380 + 6 * 1024);
  EXPECT_EQ(StoredType(0), kPageTypePfs);
  EXPECT_EQ(StoredType(1), kPageTypeEam);
  EXPECT_TRUE(Maps().IsPageUsed(0));
  EXPECT_TRUE(Maps().IsPageUsed(1));
  EXPECT_TRUE(Maps().IsPageUsed(2));
  EXPECT_FALSE(Maps().IsPageUsed(3));
  EXPECT_EQ(Maps().AllocatePage(), 3);
}

TEST_F(FreeSpaceTest, FreedPagesAreReusedAndDoubleFreeIsRefused) {
  for (int i = 0; i < 5; ++i) Maps().AllocatePage();  // pages 2..6
  // Goes through the page manager, which also stamps the page with the freed version; the later
  // calls on the maps test the refusals alone.
  manager.FreePage(4);
  EXPECT_FALSE(Maps().IsPageUsed(4));
  EXPECT_EQ(manager.ReadPageVersion(4), page_header::kFreedVersion);
  EXPECT_EQ(NativeCodeOf([&] { Maps().FreePage(4); }), 30427);
  // The gap at 4 is filled before a page after 6 is taken.
  EXPECT_EQ(Maps().AllocatePage(), 4);
  // Page 0 is a map page and cannot be freed; 5000 lies beyond the pages of this file. Each has
  // its own code.
  EXPECT_EQ(NativeCodeOf([&] { Maps().FreePage(0); }), 30957);
  EXPECT_EQ(NativeCodeOf([&] { Maps().FreePage(5000); }), 30430);
}

TEST_F(FreeSpaceTest, FileShrinksInWholeGrowthSteps) {
  std::vector<std::int32_t> pages;
  for (int i = 0; i < 40; ++i) pages.push_back(Maps().AllocatePage());
  std::int32_t total = manager.Header().total_page_count;
  // Forty allocated pages plus the two map pages.
  ASSERT_GE(total, 42);
  // Frees 22 to 41 in rising order, so page 41 is in use until the last call; then the last used
  // page has to drop back over the whole free run to 21.
  for (std::size_t i = 20; i < pages.size(); ++i) Maps().FreePage(pages[i]);
  std::int32_t last = manager.Header().last_used_page_no;
  EXPECT_EQ(last, pages[19]);
  std::int32_t step = Maps().GrowthStep();
  std::int32_t free_at_end = manager.Header().total_page_count - last - 1;
  EXPECT_LT(free_at_end, step);
  EXPECT_EQ((total - manager.Header().total_page_count) % step, 0);
  EXPECT_EQ(manager.File().GetSize(), 380 + std::int64_t{manager.Header().total_page_count} * 1024);
}

TEST_F(FreeSpaceTest, GrowthPassesMapPagesAndFindLastUsedSkipsThem) {
  // A small page size puts the second PFS page at 7872 (984 * 8).
  const std::int64_t second_pfs = (1024 - 40) * 8;
  // Starts below every page number so that the loop runs, and ends on the first page at or above
  // 7874, past the second PFS page.
  std::int32_t page = -1;
  while (page < second_pfs + 2) page = Maps().AllocatePage();
  EXPECT_FALSE(manager.IsMapPage(page));
  EXPECT_EQ(StoredType(static_cast<std::int32_t>(second_pfs)), kPageTypePfs);
  EXPECT_TRUE(Maps().IsPageUsed(static_cast<std::int32_t>(second_pfs)));
  EXPECT_EQ(Maps().FindLastUsedPage(), page);
}

TEST_F(FreeSpaceTest, DamagedMapPageShowsAsWrongType) {
  // The maps must exist first: this call creates page 0, whose type is then overwritten.
  Maps().AllocatePage();
  std::uint16_t record = kPageTypeTableRecord;
  manager.WritePageBytes(&record, 0, 2, 8);
  try {
    Maps().AllocatePage();
    FAIL();
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 30423);
    EXPECT_NE(e.Message().find("Found 'TableRecord Page', but expecting: 'PFS Page'"), std::string::npos)
        << e.Message();
  }
  // The database lock was given back.
  EXPECT_TRUE(manager.LockDatabase());
  EXPECT_TRUE(manager.UnlockDatabase());
}

}  // namespace
}  // namespace mvr
