/*
 * Checks the files stored inside a database, transacted and direct access, and the table list, by
 * writing them through a page manager and then reading, shrinking, deleting or damaging them. A
 * file is a chain of 1024-byte pages: 40 bytes of page header, where the four bytes at offset 10
 * hold the next page number or -1, then 984 bytes of data, of which the first page gives 10 to a
 * file header. Tests that patch the disk file find a page at 380 + page * 1024; they drop the
 * catalog first and open a new one afterwards. Errors are compared by native code, 0 meaning that
 * nothing was thrown.
 */
#include <gtest/gtest.h>

#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/internal_direct_access_file.h"
#include "engine/disk/internal_transacted_file.h"
#include "engine/disk/table_list_file.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

// Gives each test a new database in a scratch directory and an open catalog, which a test may drop
// and replace when it has to change the file on disk.
class InternalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.File("files.mvr");
    DatabaseCatalog::CreateDatabase(path, {}, {1024, 8, 20});
    catalog = std::make_unique<DatabaseCatalog>(path, TMVRPassword{}, false);
  }
  TMVRDiskPageManager& Manager() { return catalog->PageManager(); }
  std::int32_t DataSize() { return Manager().PageDataSize(); }

  // A committed transacted file of type 8 holding `content`.
  std::int32_t MakeFile(const std::vector<std::uint8_t>& content, std::uint8_t algorithm = 0) {
    TMVRInternalDBTransactedAccessFile file(Manager(), kPageTypeTableMetaData);
    file.Create(kSystemSessionId);
    file.WriteFile(kSystemSessionId, content.data(), 1, algorithm, static_cast<std::int32_t>(content.size()));
    // Committing before the page number is handed out lets a test drop the catalog at once and
    // still find the file on disk.
    Manager().Commit(kSystemSessionId);
    return file.StartPageNo();
  }
  // Follows the next-page numbers straight from the page headers, so the count does not depend on
  // the file class under test. The limit of 100 ends the walk on a looping chain.
  std::int32_t ChainLength(std::int32_t start) {
    std::int32_t count = 0;
    for (std::int32_t page = start; page != -1 && count < 100; ++count) {
      std::int32_t next = 0;
      Manager().ReadPageBytes(&next, page, 4, 10);
      page = next;
    }
    return count;
  }

  // Members are destroyed in reverse order, so the catalog goes before the directory that holds
  // its database file.
  testing::ScratchDir dir;
  std::string path;
  std::unique_ptr<DatabaseCatalog> catalog;
};

TEST_F(InternalFileTest, PageBoundaryOfTheContent) {
  // The largest content for one page: 984 data bytes less the 10 of the file header leave 974. The
  // byte pushed next is number 975 and needs a second page.
  std::vector<std::uint8_t> fits(static_cast<std::size_t>(DataSize() - 10), 0x41);
  EXPECT_EQ(ChainLength(MakeFile(fits)), 1);
  fits.push_back(0x42);
  std::int32_t start = MakeFile(fits);
  EXPECT_EQ(ChainLength(start), 2);
  // Stored byte DataSize - 10 is the first data byte of the second page.
  std::int32_t second = 0;
  Manager().ReadPageBytes(&second, start, 4, 10);
  std::uint8_t first_of_second = 0;
  // Later pages carry no file header, so their content starts right behind the 40-byte page
  // header.
  Manager().ReadPageBytes(&first_of_second, second, 1, 40);
  EXPECT_EQ(first_of_second, 0x42);
}

TEST_F(InternalFileTest, ReadsThePrefixAndRefusesMore) {
  std::vector<std::uint8_t> content(3000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 253);
  TMVRInternalDBTransactedAccessFile file(Manager(), kPageTypeTableMetaData);
  file.Open(MakeFile(content));
  std::vector<std::uint8_t> prefix(100);
  file.ReadFile(kSystemSessionId, prefix.data(), true, 100);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), content.begin()));
  // One byte more than the 3000 stored, which must raise an error rather than give a short read.
  std::vector<std::uint8_t> more(3001);
  EXPECT_EQ(NativeCodeOf([&] { file.ReadFile(kSystemSessionId, more.data(), true, 3001); }), 30387);
  // This object is neither created nor opened, so it has no file to measure. The last check is the
  // reverse: `file` is already open and refuses to create another.
  TMVRInternalDBTransactedAccessFile closed(Manager(), kPageTypeTableMetaData);
  EXPECT_EQ(NativeCodeOf([&] { closed.GetFileSize(kSystemSessionId); }), 30389);
  EXPECT_EQ(NativeCodeOf([&] { file.Create(kSystemSessionId); }), 30383);
}

TEST_F(InternalFileTest, CompressedFileRoundTripAndDamage) {
  // Uncompressed, 20000 bytes would take 21 pages (974 + 20 * 984 = 20654), so a chain of one page
  // proves that the content was compressed.
  std::vector<std::uint8_t> content(20000, 0x11);
  std::int32_t start = MakeFile(content, 1);
  EXPECT_EQ(ChainLength(start), 1);  // compressed into one page
  TMVRInternalDBTransactedAccessFile file(Manager(), kPageTypeTableMetaData);
  file.Open(start);
  TMVRInternalDBTransactedAccessFile::Size size = file.GetSize(kSystemSessionId, true);
  EXPECT_EQ(size.logical_size, 20000);
  EXPECT_EQ(size.algorithm, 1);
  std::vector<std::uint8_t> read(20000);
  file.ReadFile(kSystemSessionId, read.data(), true, 20000);
  EXPECT_EQ(read, content);
  // The catalog is dropped before the patch, so that the later read cannot be answered from pages
  // it still holds.
  catalog.reset();
  // Skips the page header (40), the file header (10) and four stored bytes. The sizes in the file
  // header stay intact, so the error has to come from the compressed content itself.
  testing::Patch(path, 380 + std::int64_t{start} * 1024 + 40 + 10 + 4, {0xFF, 0xFF, 0xFF});
  catalog = std::make_unique<DatabaseCatalog>(path, TMVRPassword{}, true);
  TMVRInternalDBTransactedAccessFile damaged(Manager(), kPageTypeTableMetaData);
  damaged.Open(start);
  EXPECT_EQ(NativeCodeOf([&] { damaged.ReadFile(kSystemSessionId, read.data(), true, 20000); }), 20189);
}

TEST_F(InternalFileTest, ShrinkingFileUnlinksItsTail) {
  std::vector<std::uint8_t> content(5000, 0x22);
  TMVRInternalDBTransactedAccessFile file(Manager(), kPageTypeTableMetaData);
  file.Open(MakeFile(content));
  // Five pages hold 974 + 4 * 984 = 4910 bytes, so 5000 bytes need a sixth.
  EXPECT_EQ(ChainLength(file.StartPageNo()), 6);
  // Rewrites the open file with 100 bytes, which fit the first page; the five pages behind it must
  // leave the chain.
  file.WriteFile(kSystemSessionId, content.data(), 0, 0, 100);
  Manager().Commit(kSystemSessionId);
  EXPECT_EQ(ChainLength(file.StartPageNo()), 1);
  EXPECT_EQ(file.GetFileSize(kSystemSessionId), 100);
}

TEST_F(InternalFileTest, DamagedHeadsAndChainsEndInErrors) {
  std::vector<std::uint8_t> content(2500, 0x33);
  std::int32_t start = MakeFile(content);
  std::int64_t start_offset = 380 + std::int64_t{start} * 1024;
  std::int32_t second = 0;
  // The second page's number has to be read while the catalog is still open, because two of the
  // cases below patch that page's header.
  Manager().ReadPageBytes(&second, start, 4, 10);
  catalog.reset();
  // One damage: four bytes at a disk file offset are replaced by `value`, and sizing plus reading
  // the file must then give `code`.
  struct Case {
    const char* name;
    std::int64_t offset;
    std::int32_t value;
    std::int32_t code;
  };
  // In the start page, offset 41 is the stored size and 45 the logical size, both inside the file
  // header that begins at 40; offset 10 is the next-page number. The content spans three pages
  // (974 + 984 + 542 bytes), so a chain cut after the second page reaches only 1958 of the 2500
  // bytes.
  const std::vector<Case> cases = {
      // An uncompressed read takes LogicalSize bytes and never the stored size.
      {"huge stored size", start_offset + 41, 0x7FFFFFF0, 0},
      {"negative stored size", start_offset + 41, -1, 0},
      {"negative logical size", start_offset + 45, -1, 30955},
      {"logical size past the file's pages", start_offset + 45, 0x7FFFFFF0, 30955},
      {"chain loops back to the start", 380 + std::int64_t{second} * 1024 + 10, start, 30954},
      {"chain ends early", 380 + std::int64_t{second} * 1024 + 10, -1, 30388},
      {"chain runs into another type", start_offset + 10, 2, 20153},
  };
  for (const auto& c : cases) {
    // The whole file is saved and put back after each case, so the damages do not add up.
    std::vector<std::uint8_t> saved = testing::ReadAll(path);
    testing::PatchValue(path, c.offset, c.value);
    DatabaseCatalog reader(path, TMVRPassword{}, true);
    TMVRInternalDBTransactedAccessFile file(reader.PageManager(), kPageTypeTableMetaData);
    // Opening stands outside the guarded call, so a damaged head must not make it throw; the
    // errors are due when the size or the content is asked for.
    file.Open(start);
    std::vector<std::uint8_t> read(2500);
    std::int32_t code = NativeCodeOf([&] {
      std::int32_t size = file.GetFileSize(kSystemSessionId);
      file.ReadFile(kSystemSessionId, read.data(), true, size);
    });
    EXPECT_EQ(code, c.code) << c.name;
    testing::WriteAll(path, saved);
  }
}

// A compressed read allocates its stored size before the chain walk: a size
// the file's pages cannot hold is refused first.
TEST_F(InternalFileTest, CompressedFileWithDamagedStoredSize) {
  std::int32_t start = MakeFile(std::vector<std::uint8_t>(2500, 0x33), 1);
  // The stored size lies one byte into the file header, behind the 40-byte page header.
  std::int64_t stored_at = 380 + std::int64_t{start} * 1024 + 40 + 1;
  catalog.reset();
  for (std::int32_t stored : {-1, 0x7FFFFFF0}) {
    std::vector<std::uint8_t> saved = testing::ReadAll(path);
    testing::PatchValue(path, stored_at, stored);
    DatabaseCatalog reader(path, TMVRPassword{}, true);
    TMVRInternalDBTransactedAccessFile file(reader.PageManager(), kPageTypeTableMetaData);
    file.Open(start);
    // Both sizes are refused as soon as the file size is asked for, before a read is tried.
    EXPECT_EQ(NativeCodeOf([&] { file.GetFileSize(kSystemSessionId); }), 30955) << stored;
    testing::WriteAll(path, saved);
  }
}

TEST_F(InternalFileTest, LoopingChainEndsWhenDeleted) {
  std::vector<std::uint8_t> content(2500, 0x33);
  std::int32_t start = MakeFile(content);
  std::int32_t second = 0;
  Manager().ReadPageBytes(&second, start, 4, 10);
  catalog.reset();
  // Makes the second page point back to the start page, so following the chain would never meet
  // -1.
  testing::PatchValue(path, 380 + std::int64_t{second} * 1024 + 10, start);
  catalog = std::make_unique<DatabaseCatalog>(path, TMVRPassword{}, false);
  TMVRInternalDBTransactedAccessFile file(Manager(), kPageTypeTableMetaData);
  file.Open(start);
  EXPECT_EQ(NativeCodeOf([&] { file.Delete(kSystemSessionId); }), 30954);
  // Drops whatever the failed delete had already changed in this session.
  Manager().Rollback(kSystemSessionId);
}

TEST_F(InternalFileTest, DirectAccessFileOfOnePageOffersTheWholePage) {
  TMVRInternalDBDirectAccessFile created(Manager(), kPageTypeTableLocks);
  std::int32_t start = created.Create(30);
  Manager().Commit(kSystemSessionId);
  TMVRInternalDBDirectAccessFile file(Manager(), kPageTypeTableLocks);
  file.Open(start);
  EXPECT_EQ(file.GetSize(), 30);
  // For a one-page file `FileSize` gives the page's capacity, 974 bytes, while `GetSize` gives the
  // 30 bytes asked for at creation.
  EXPECT_EQ(file.FileSize(), DataSize() - 10);
  std::uint8_t bytes[3] = {1, 2, 3};
  // Writes are bounded by the 30 bytes: three bytes at 27 end exactly at 30, and at 28 they would
  // end at 31.
  file.DirectWriteBuffer(bytes, 3, 27);
  EXPECT_EQ(NativeCodeOf([&] { file.DirectWriteBuffer(bytes, 3, 28); }), 20158);
  std::uint8_t back[3] = {};
  file.DirectReadBuffer(back, 3, 27);
  EXPECT_EQ(back[2], 3);
  // Reads are bounded by the capacity of 974. Position 984 starts beyond it, while 973 is the last
  // valid position and three bytes from there run over, which gives a different code.
  EXPECT_EQ(NativeCodeOf([&] { file.DirectReadBuffer(back, 1, DataSize()); }), 20159);
  EXPECT_EQ(NativeCodeOf([&] { file.DirectReadBuffer(back, 3, DataSize() - 11); }), 30956);
  // A one-page file offers the whole page whatever its stored size says.
  const std::int32_t stored_sizes[] = {0x7FFFFFF0, -1};
  for (std::int32_t stored : stored_sizes) {
    Manager().WritePageBytes(&stored, start, 4, 40 + 1);
    TMVRInternalDBDirectAccessFile reopened(Manager(), kPageTypeTableLocks);
    EXPECT_EQ(NativeCodeOf([&] { reopened.Open(start); }), 0) << stored;
    EXPECT_EQ(reopened.FileSize(), DataSize() - 10) << stored;
  }
  // Opening with another page type fails and leaves the object unopened, so asking for its size
  // fails too. `created` already has its file and cannot create a second one.
  TMVRInternalDBDirectAccessFile wrong(Manager(), kPageTypeActiveSessionList);
  EXPECT_EQ(NativeCodeOf([&] { wrong.Open(start); }), 20155);
  EXPECT_EQ(NativeCodeOf([&] { wrong.GetSize(); }), 20156);
  EXPECT_EQ(NativeCodeOf([&] { created.Create(5); }), 20157);
}

// A stored size larger than the chain: the page walk stops at the chain's end.
TEST_F(InternalFileTest, DirectAccessFileLongerThanItsChain) {
  TMVRInternalDBDirectAccessFile created(Manager(), kPageTypeTableLocks);
  std::int32_t start = created.Create(2500);
  Manager().Commit(kSystemSessionId);
  const std::int32_t stored = 0x7FFFFFF0;
  // The chain keeps its three pages while the stored size claims about two billion bytes, so
  // opening runs out of pages.
  Manager().WritePageBytes(&stored, start, 4, 40 + 1);
  TMVRInternalDBDirectAccessFile file(Manager(), kPageTypeTableLocks);
  EXPECT_EQ(NativeCodeOf([&] { file.Open(start); }), 10471);
}

TEST_F(InternalFileTest, DirectAccessPagePastTheEndOfATruncatedFile) {
  TMVRInternalDBDirectAccessFile created(Manager(), kPageTypeTableLocks);
  std::int32_t start = created.Create(30);
  Manager().Commit(kSystemSessionId);
  // Both numbers are taken while the catalog is open, as the message checked below must quote
  // them.
  const std::int64_t expected = Manager().ExpectedFileSize();
  const std::int64_t cut = Manager().FirstPageOffset() + std::int64_t{start} * 1024;
  ASSERT_LE(cut + 1024, expected) << "the new page lies inside the file's pages";
  catalog.reset();
  // Cuts the file exactly where the new page begins, so the pages before it stay complete and this
  // one is missing entirely.
  ASSERT_EQ(::truncate(path.c_str(), cut), 0);
  catalog = std::make_unique<DatabaseCatalog>(path, TMVRPassword{}, true);
  TMVRInternalDBDirectAccessFile file(Manager(), kPageTypeTableLocks);
  try {
    file.Open(start);
    ADD_FAILURE() << "opened";
  } catch (const EMVRException& e) {
    // A wrong page type gives the same code, so it is the text of the message that tells a
    // truncated file apart.
    EXPECT_EQ(e.NativeError(), 20155);
    const std::string note = "page " + std::to_string(start) +
                             " lies past the end of the file (file truncated: " + std::to_string(cut) +
                             " bytes, expected " + std::to_string(expected) + ")";
    EXPECT_NE(std::string(e.what()).find(note), std::string::npos) << e.what();
  }
}

TEST_F(InternalFileTest, DirectAccessFileAcrossPagesLocksAndTransfers) {
  TMVRInternalDBDirectAccessFile created(Manager(), kPageTypeTableLocks);
  std::int32_t start = created.Create(2500);
  Manager().Commit(kSystemSessionId);
  TMVRInternalDBDirectAccessFile file(Manager(), kPageTypeTableLocks);
  file.Open(start);
  ASSERT_EQ(file.PageList().size(), 3u);
  EXPECT_EQ(file.FileSize(), 2500);
  std::vector<std::uint8_t> bytes(2000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 3);
  // Covers positions 400 to 2399 and so touches all three pages: 574 bytes in the first, 984 in
  // the second and 442 in the third.
  file.DirectWriteBuffer(bytes.data(), 2000, 400);
  std::vector<std::uint8_t> back(2000);
  file.DirectReadBuffer(back.data(), 2000, 400);
  EXPECT_EQ(back, bytes);
  // The page data stays plain on disk even in an encrypted database, so is
  // position 974 (the first data byte of the second page).
  std::uint8_t raw = 0;
  Manager().ReadPageBytes(&raw, file.PageList()[1], 1, 40);
  EXPECT_EQ(raw, bytes[974 - 400]);
  EXPECT_TRUE(file.LockByte(974));
  // The region 900 to 999 contains the locked byte 974. The next one starts just behind it, and a
  // region of length 0 covers nothing.
  EXPECT_TRUE(file.IsRegionLocked(900, 100));
  EXPECT_FALSE(file.IsRegionLocked(975, 1000));
  EXPECT_FALSE(file.IsRegionLocked(975, 0));
  EXPECT_TRUE(file.UnlockByte(974));
  EXPECT_TRUE(file.LockFile());
  // A second lock on the whole file is refused even to the object that already holds it.
  EXPECT_FALSE(file.LockFile());
  EXPECT_TRUE(file.UnlockFile());
}

TEST_F(InternalFileTest, TableListNamesAndErrors) {
  TMVRTableListFile& tables = catalog->Tables();
  tables.AddTable(7, "baby", 10, 11, 12);
  tables.AddTable(8, "Mixed_Case", 20, 21, 22);
  tables.Save();
  Manager().Commit(kSystemSessionId);
  // Loads the list again, so the lookups below work on what was saved and not on the entries just
  // added.
  tables.Load();
  EXPECT_EQ(tables.GetTableInfo("BABY").table_id, 7);
  EXPECT_EQ(tables.GetTableInfo("mixed_case").locks_start_page_no, 22);
  // Lookups ignore letter case, but the two bytes after "bab" must not be taken for the "y" of
  // "baby".
  EXPECT_EQ(tables.FindTable("bab\xC3\xBD"), -1);
  EXPECT_EQ(NativeCodeOf([&] { tables.GetTableInfo("nope"); }), 30396);
  // The duplicate check ignores case as well: "BABY" collides with "baby" despite the new table
  // id.
  EXPECT_EQ(NativeCodeOf([&] { tables.AddTable(9, "BABY", 1, 2, 3); }), 30395);
  EXPECT_EQ(NativeCodeOf([&] { tables.RemoveTable("nope"); }), 30405);
  EXPECT_EQ(NativeCodeOf([&] { tables.RenameTable("nope", "x"); }), 30397);
  // A name over 255 bytes is cut to 255 without an error.
  tables.AddTable(10, std::string(300, 'n'), 1, 2, 3);
  EXPECT_EQ(tables.Entries().back().name.size(), 255u);
  // A renamed table keeps its place in the list, so "adult" is still listed ahead of the long name
  // once "Mixed_Case" is removed.
  tables.RenameTable("baby", "adult");
  tables.RemoveTable("mixed_case");
  tables.Save();
  Manager().Commit(kSystemSessionId);
  std::vector<std::string> names;
  tables.ListTables(names);
  EXPECT_EQ(names, (std::vector<std::string>{"adult", std::string(255, 'n')}));
}

}  // namespace
}  // namespace mvr
