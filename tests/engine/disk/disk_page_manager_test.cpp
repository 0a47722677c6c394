/*
 * Builds databases in scratch directories, opens them through DatabaseCatalog or
 * TMVRDiskPageManager and compares native error codes, messages and stored bytes with fixed
 * expectations. Most damage tests follow one path: create a file, close it, overwrite bytes at a
 * known offset, then open it again and look at the code. In a file without a prefix, the header
 * area takes the first 380 bytes and the pages follow; a page has a 40-byte header before its
 * data. The parameterized suites repeat round trips and bulk page copies for plain and encrypted
 * files.
 */
#include "engine/disk/disk_page_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <span>

#include "engine/core/page_header.h"
#include "engine/core/page_ref.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/internal_transacted_file.h"
#include "engine/disk/system_directory.h"
#include "tests/engine/disk/disk_test_support.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

// A default password gives an unencrypted database. Cipher id 0 alone does not mean plain: with a
// password text it is a cipher like the others, and the tests below use it as such.
const TMVRPassword kPlain{};

// The i / 251 term keeps the pattern from repeating every 256 bytes, so content read from the
// wrong place shows up. Byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
std::vector<std::uint8_t> Content(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// Writes a compressed metadata file for `table` and returns its content.
std::vector<std::uint8_t> StoreMetadata(DatabaseCatalog& catalog, const TableListEntry& table,
                                        std::size_t size) {
  std::vector<std::uint8_t> content = Content(size);
  TMVRInternalDBTransactedAccessFile file(catalog.PageManager(), kPageTypeTableMetaData);
  file.Open(table.metadata_start_page_no);
  file.WriteFile(kSystemSessionId, content.data(), 1, 1, static_cast<std::int32_t>(content.size()));
  // The file is written under the system session, so that same session has to be committed before
  // the catalog goes away and the test opens the file again.
  catalog.PageManager().Commit(kSystemSessionId);
  return content;
}

// The buffer takes its size from what the file reports, so comparing the result with the stored
// content checks the recorded length as well as the bytes.
std::vector<std::uint8_t> LoadMetadata(DatabaseCatalog& catalog, const TableListEntry& table) {
  TMVRInternalDBTransactedAccessFile file(catalog.PageManager(), kPageTypeTableMetaData);
  file.Open(table.metadata_start_page_no);
  std::int32_t size = file.GetFileSize(kSystemSessionId);
  std::vector<std::uint8_t> content(static_cast<std::size_t>(size));
  file.ReadFile(kSystemSessionId, content.data(), true, size);
  return content;
}

// Shifts the whole database by `count` filler bytes, as if it were appended to another file. A
// count of 0 rewrites the same content. Call it while no catalog holds the file, since the file is
// read and written back whole.
void Prepend(const std::string& path, std::size_t count) {
  std::vector<std::uint8_t> bytes = testing::ReadAll(path);
  std::vector<std::uint8_t> prefixed(count, 0x33);
  prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
  testing::WriteAll(path, prefixed);
}

// One combination of cipher, page size and number of bytes in front of the database.
struct RoundTrip {
  int cipher_id;  // -1: plain file
  std::uint16_t page_size;
  std::size_t base_offset;
};

class RoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

// Creates and fills a database on the write road, shifts it, checks it on the read road, writes
// again at the shifted base and reopens it once more. The scopes matter: each catalog is closed
// before the next step touches the file.
TEST_P(RoundTripTest, WriteRoadFilesOpenOnTheReadRoad) {
  const RoundTrip& p = GetParam();
  testing::ScratchDir dir;
  std::string path = dir.File("db.mvr");
  TMVRPassword password =
      p.cipher_id < 0 ? TMVRPassword{} : TMVRPassword{"s3cret-pass", static_cast<std::uint8_t>(p.cipher_id)};
  // The 500 is the connection count that the read-only open below expects back from the file.
  DatabaseCatalog::CreateDatabase(path, password, {p.page_size, 8, 500});
  std::vector<std::uint8_t> metadata;
  {
    DatabaseCatalog catalog(path, password, false);
    TableListEntry table = catalog.AddTable("baby");
    catalog.AddTable("Second");
    // Three page sizes plus 17 bytes, 12305 for a page of 4096, so the content length is no
    // multiple of the page size.
    metadata = StoreMetadata(catalog, table, 3 * p.page_size + 17);
  }
  Prepend(path, p.base_offset);
  {
    // Opens with cipher id 0 whatever the file was made with. The right id must then come from the
    // file itself, which the check of Password().cipher_id proves.
    DatabaseCatalog catalog(path, TMVRPassword{password.text, 0}, true);
    EXPECT_EQ(catalog.PageManager().BaseOffset(), static_cast<std::int64_t>(p.base_offset));
    EXPECT_EQ(catalog.PageManager().Password().cipher_id, p.cipher_id < 0 ? 0 : p.cipher_id);
    EXPECT_FALSE(catalog.OpenState().need_repair);
    ASSERT_EQ(catalog.Tables().Entries().size(), 2u);
    // The names differ in case from those passed to AddTable, so lookups must ignore case. The ids
    // follow the order of adding, starting at 1.
    const TableListEntry& table = catalog.Tables().GetTableInfo("BABY");
    EXPECT_EQ(table.table_id, 1);
    EXPECT_EQ(catalog.Tables().GetTableInfo("second").table_id, 2);
    EXPECT_EQ(LoadMetadata(catalog, table), metadata);
    EXPECT_EQ(catalog.Sessions().Connections(), 500);
  }
  {
    // The write road also works at the shifted base.
    DatabaseCatalog catalog(path, password, false);
    catalog.AddTable("third");
    EXPECT_EQ(catalog.Tables().Entries().size(), 3u);
  }
  DatabaseCatalog reopened(path, password, true);
  EXPECT_TRUE(reopened.Tables().TableExists("Third"));
  // Counts the commits over the whole life of the file, including the explicit one in
  // StoreMetadata. The read-only opens must not add to it, and a further committing step in this
  // test would change the number.
  EXPECT_EQ(reopened.PageManager().Header().commit_count, 5);
}

// Gives 23 combinations: plain and ciphers 0 to 7 at 4096, the id 200 outside that range, four
// more page sizes both plain and shifted, and five single cases. Among those, 512 is the smallest
// accepted page size (511 is refused below) and 65535 the largest a 16-bit field holds. The
// non-zero base offsets are no multiples of their page size, so code that counts pages from the
// start of the file fails.
std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> trips;
  for (int cipher = -1; cipher < 8; ++cipher) trips.push_back({cipher, 4096, 0});
  trips.push_back({200, 4096, 0});
  for (std::uint16_t size : {1024, 2048, 8192, 32768}) {
    trips.push_back({-1, size, 0});
    trips.push_back({0, size, 777});
  }
  trips.push_back({-1, 4096, 25000});
  trips.push_back({-1, 512, 0});
  trips.push_back({7, 1500, 3});
  trips.push_back({1, 65535, 0});
  trips.push_back({3, 1024, 9990});
  return trips;
}

// Builds names such as plain_page4096_base25000 or cipher3_page1024_base9990. GoogleTest wants
// names that are unique and free of a minus sign, so -1 is spelled as plain. A new entry in
// RoundTrips must differ in at least one of the three values.
INSTANTIATE_TEST_SUITE_P(AllCiphersAndSizes, RoundTripTest, ::testing::ValuesIn(RoundTrips()),
                         [](const auto& info) {
                           const RoundTrip& p = info.param;
                           return (p.cipher_id < 0 ? std::string("plain")
                                                   : "cipher" + std::to_string(p.cipher_id)) +
                                  "_page" + std::to_string(p.page_size) + "_base" +
                                  std::to_string(p.base_offset);
                         });

// Holds one scratch database that the tests create, damage and reopen by path. Tests with several
// cases call Create again for each, so that damage from one case does not reach the next.
class DiskDatabaseTest : public ::testing::Test {
 protected:
  void Create(const TMVRPassword& password, std::uint16_t page_size = 1024) {
    path = dir.File("db.mvr");
    DatabaseCatalog::CreateDatabase(path, password, {page_size, 8, 20});
  }
  // Opens the catalog read-only and closes it at once. The result is the native code of the
  // exception, or 0 when the open succeeds.
  std::int32_t OpenCode(const TMVRPassword& password) {
    return NativeCodeOf([&] { DatabaseCatalog catalog(path, password, true); });
  }
  // Valid for a database without a prefix, and only if page_size matches the one given to Create.
  // Page 2 at the default size starts at 380 + 2 * 1024 = 2428.
  std::int64_t PageOffset(std::int32_t page_no, std::uint16_t page_size = 1024) {
    return 380 + std::int64_t{page_no} * page_size;
  }
  testing::ScratchDir dir;
  std::string path;
};

// The password check lies in the first 380 bytes, so a wrong password can be refused without
// touching a page. If the open read pages first, the filled area would lead to some other code
// than 30445.
TEST_F(DiskDatabaseTest, WrongPasswordFailsBeforeAnyPageIsRead) {
  for (std::uint8_t cipher = 0; cipher < 8; ++cipher) {
    Create({"right", cipher});
    // Even with every page destroyed, the password check answers first.
    std::vector<std::uint8_t> bytes = testing::ReadAll(path);
    std::fill(bytes.begin() + 380, bytes.end(), 0xCC);
    testing::WriteAll(path, bytes);
    EXPECT_EQ(OpenCode({"wrong", cipher}), 30445) << int(cipher);
    EXPECT_EQ(OpenCode({"", 0}), 30445) << int(cipher);
  }
}

// A damaged password check (its bytes, its CRC, the header's cipher id)
// refuses every password. The right one still decrypts the pages: that is
// damage (20237), not a password to ask again for; any other stays 30445.
// Without a page to decrypt, nothing tells them apart.
TEST_F(DiskDatabaseTest, DamagedPasswordCheckIsToldFromAWrongPassword) {
  // Byte offsets in the file. The check bytes run from 80 up to the CRC at 336, so the first case
  // damages byte 97.
  constexpr std::int64_t kCipherIdAt = 78, kCheckAt = 80, kCheckCrcAt = 336;
  const struct {
    const char* name;
    std::int64_t offset;
    bool pages_destroyed;
    std::int32_t right_code;
  } cases[] = {
      {"check bytes", kCheckAt + 17, false, 20237},
      {"check CRC", kCheckCrcAt, false, 20237},
      {"cipher id", kCipherIdAt, false, 20237},
      {"check bytes, pages destroyed", kCheckAt, true, 30445},
  };
  // The cipher id case flips the lowest bit, which turns these ids into 1, 5 and 6. All lie within
  // 0 to 7, so the damaged header still names a cipher, just not the one that encrypted the pages.
  for (std::uint8_t cipher : {0, 4, 7}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", cipher " << int(cipher));
      Create({"right", cipher});
      std::vector<std::uint8_t> bytes = testing::ReadAll(path);
      // Another cipher proper, or another byte.
      bytes[static_cast<std::size_t>(c.offset)] ^= c.offset == kCipherIdAt ? 1 : 0x5A;
      // Takes away the evidence that the right password could otherwise give by decrypting a page,
      // which is why this case expects 30445 even for that password.
      if (c.pages_destroyed) std::fill(bytes.begin() + 380, bytes.end(), 0xCC);
      testing::WriteAll(path, bytes);
      EXPECT_EQ(OpenCode({"right", cipher}), c.right_code);
      EXPECT_EQ(OpenCode({"wrong", cipher}), 30445);
      EXPECT_EQ(OpenCode({"", 0}), 30445);
    }
  }
}

// Neither the text nor the cipher id given by the caller counts when the file itself is not
// encrypted.
TEST_F(DiskDatabaseTest, PlainDatabaseOpensWithAnyPassword) {
  Create(kPlain);
  EXPECT_EQ(OpenCode({"whatever", 5}), 0);
}

// Puts one defect at a time into a fresh plain file and expects the code belonging to that field.
// The offsets count from the start of the file, as these databases have no prefix.
TEST_F(DiskDatabaseTest, HeaderDefectsAreRefusedAtOpen) {
  struct Case {
    const char* name;
    std::int64_t offset;
    std::vector<std::uint8_t> bytes;
    std::int32_t code;
  };
  // Low byte first: 511 becomes FF 01 and -8 becomes F8 FF.
  auto le16 = [](std::int16_t v) {
    return std::vector<std::uint8_t>{std::uint8_t(v & 0xFF), std::uint8_t((v >> 8) & 0xFF)};
  };
  // Copies the bytes as they lie in memory; on a little-endian host -5 becomes FB FF FF FF.
  auto le32 = [](std::int32_t v) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  const std::vector<Case> cases = {
      {"foreign signature", 0, {'X'}, 10470},
      {"page size below the minimum", 26, le16(511), 30950},
      {"page size zero", 26, le16(0), 30950},
      {"extent page count zero", 28, le16(0), 30951},
      {"negative total page count", 30, le32(-5), 30952},
      {"last used page beyond the file", 34, le32(100000), 30952},
      {"encryption header size", 76, le16(279), 20237},
      {"negative lock area size", 356, le16(-8), 30953},
      // The areas lie where MainHeaderSize puts them: a wrong value shows as
      // an encryption header of the wrong size, or a read before the file.
      {"main header size 80", 16, le16(80), 20237},
      {"main header size 0", 16, le16(0), 20237},
      {"negative main header size", 16, le16(-4), 30439},
  };
  // Creating the file again undoes the previous patch, so a code can be traced to a single defect.
  for (const auto& c : cases) {
    Create(kPlain);
    testing::Patch(path, c.offset, c.bytes);
    EXPECT_EQ(OpenCode(kPlain), c.code) << c.name;
  }
}

// Geometry the engine cannot work with is refused only after the header
// area's own checks, so their codes reach the caller first.
TEST_F(DiskDatabaseTest, HeaderAreaChecksComeBeforeGeometryChecks) {
  // Pairs a geometry defect with a second reason to refuse the file, so the code tells which check
  // ran first. Page size zero gives 30950 with the right password but 30445 with a wrong one: the
  // password is checked before the geometry.
  const struct {
    const char* name;
    TMVRPassword open_with;
    std::int64_t offset;
    std::uint16_t value;
    std::int32_t code;
  } cases[] = {
      {"page size zero, wrong password", {"wrong", 0}, 26, 0, 30445},
      {"extent page count zero, wrong password", {"wrong", 0}, 28, 0, 30445},
      {"page size zero, right password", {"pw", 0}, 26, 0, 30950},
      // The password is checked against the encryption header where
      // MainHeaderSize puts it, before that header's size is.
      {"main header size 80, right password", {"pw", 0}, 16, 80, 30445},
  };
  for (const auto& c : cases) {
    Create({"pw", 1});
    testing::PatchValue<std::uint16_t>(path, c.offset, c.value);
    EXPECT_EQ(OpenCode(c.open_with), c.code) << c.name;
  }
  // Two defects in one plain file. Alone they give 30950 for the page size and 20237 for the
  // encryption header size; together the second must win, because it belongs to the header area.
  Create(kPlain);
  testing::PatchValue<std::uint16_t>(path, 26, 0);
  testing::PatchValue<std::int16_t>(path, 76, 279);
  EXPECT_EQ(OpenCode(kPlain), 20237) << "page size zero, encryption header size 279";
}

// Points `path` at a file that was never a database, without calling Create. An empty file, too
// short to hold a signature, must give the same code as one with foreign content.
TEST_F(DiskDatabaseTest, NonDatabaseFileIsRefused) {
  path = dir.File("text.txt");
  testing::WriteAll(path, std::vector<std::uint8_t>(5000, 'a'));
  EXPECT_EQ(OpenCode(kPlain), 10470);
  testing::WriteAll(path, {});
  EXPECT_EQ(OpenCode(kPlain), 10470);
}

// The found signature is the file's own bytes: the message shows them
// escaped and whole, so a zero byte cannot cut it short before its code.
TEST_F(DiskDatabaseTest, NonDatabaseMessageShowsTheFoundBytesEscaped) {
  // The message shows 16 bytes, the length of the expected signature, and missing ones count as
  // zero. The first case has 14 bytes and so ends in two escaped zeros. The UTF-8 case is cut
  // after 16 bytes, not characters: the accented letter takes two of them and stays unescaped.
  struct Case {
    const char* what;
    std::string bytes;
    const char* found;
  };
  const Case cases[] = {
      {"terminal escapes", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J\\x00\\x00"},
      {"empty file", "", "\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"},
      {"UTF-8 text", "caf\xC3\xA9 au lait, bien s\xC3\xBBr", "caf\xC3\xA9 au lait, b"},
  };
  path = dir.File("not_a_database");
  for (const auto& c : cases) {
    testing::WriteAll(path, std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()));
    // Catches the exception here instead of using NativeCodeOf because the text is compared as
    // well. ADD_FAILURE covers an open that does not throw at all.
    try {
      DatabaseCatalog catalog(path, kPlain, true);
      ADD_FAILURE() << c.what;
    } catch (const EMVRException& e) {
      EXPECT_EQ(e.NativeError(), 10470) << c.what;
      EXPECT_EQ(std::string(e.what()), std::string("Invalid file format. Found signature: '") + c.found +
                                           "', expected: 'MOLVENARDATABASE' - Native error: 10470")
          << c.what;
    }
  }
}

// Reopens the file with one manager after patching the byte at 42 and the version at 18.
// CloseDatabase has to come before each new open, since a manager that is still open refuses
// another one with 10462.
TEST_F(DiskDatabaseTest, NeedRepairForInterruptedCommitOrOldVersion) {
  Create(kPlain);
  TMVRDiskPageManager manager;
  EXPECT_FALSE(manager.OpenDatabase(path, kPlain, false, false, true).need_repair);
  manager.CloseDatabase();
  testing::PatchValue<std::uint8_t>(path, 42, 1);
  EXPECT_TRUE(manager.OpenDatabase(path, kPlain, false, false, true).need_repair);
  manager.CloseDatabase();
  // Separates the two causes. With 2 at byte 42 the last open needs no repair, so the result for
  // version 2.98 comes from the version alone; 2.99 is current enough.
  testing::PatchValue<std::uint8_t>(path, 42, 2);
  testing::PatchValue<double>(path, 18, 2.98);
  EXPECT_TRUE(manager.OpenDatabase(path, kPlain, false, false, true).need_repair);
  manager.CloseDatabase();
  testing::PatchValue<double>(path, 18, 2.99);
  EXPECT_FALSE(manager.OpenDatabase(path, kPlain, false, false, true).need_repair);
}

// Opening reads page 2, so damage there shows in the code of the open. The first patch hits bytes
// 32 to 35 of the page header and changes nothing; the second hits the fourth data byte, at 2428 +
// 43 = 2471, and breaks the checksum.
TEST_F(DiskDatabaseTest, DamagedEncryptedPageFailsItsCrc) {
  Create({"pw", 2});
  // Reserved header bytes are outside the checksum.
  testing::Patch(path, PageOffset(2) + 32, {1, 2, 3, 4});
  EXPECT_EQ(OpenCode({"pw", 0}), 0);
  testing::Patch(path, PageOffset(2) + 40 + 3, {0x99});
  EXPECT_EQ(OpenCode({"pw", 0}), 30446);
}

// Overwrites the CRC field at byte 14 of page 2. The open reads that page and checks its type, as
// the next test shows, yet accepts the false checksum because the file is not encrypted.
TEST_F(DiskDatabaseTest, PlainDatabaseIgnoresThePageCrc) {
  Create(kPlain);
  testing::PatchValue<std::uint32_t>(path, PageOffset(2) + 14, 0xDEADBEEF);
  EXPECT_EQ(OpenCode(kPlain), 0);
}

// On a plain file, a page of the wrong type and a page number past the end give the same code,
// while a negative number is refused with its own. On an encrypted file the page past the end
// gives the checksum code 30446, even though kAnyPageType accepts whatever type it has.
TEST_F(DiskDatabaseTest, WrongPageTypeAndPagesBeyondTheFile) {
  Create(kPlain);
  testing::PatchValue<std::uint16_t>(path, PageOffset(2) + 8, kPageTypeTableList);
  EXPECT_EQ(OpenCode(kPlain), 20153);

  Create(kPlain);
  TMVRDiskPageManager manager;
  manager.OpenDatabase(path, kPlain, false, false, true);
  EXPECT_EQ(NativeCodeOf([&] { PageRef::Get(manager, kSystemSessionId, 5000, true, kPageTypeTableList); }),
            20153);
  EXPECT_EQ(NativeCodeOf([&] { PageRef::Get(manager, kSystemSessionId, -1, true, kPageTypeTableList); }),
            10471);

  Create({"pw", 1});
  TMVRDiskPageManager encrypted;
  encrypted.OpenDatabase(path, {"pw", 0}, false, false, true);
  EXPECT_EQ(NativeCodeOf([&] { PageRef::Get(encrypted, kSystemSessionId, 5000, true, kAnyPageType); }),
            30446);
}

// A file cut short keeps the codes a page past its end always gave, and the
// message names the truncation.
TEST_F(DiskDatabaseTest, PagesPastTheEndOfATruncatedFileNameTheTruncation) {
  // Cuts the file at or inside its last usable page and fetches that page. A plain page that still
  // has its header reads without complaint, while an encrypted one needs its whole data for the
  // checksum.
  const struct {
    const char* name;
    TMVRPassword password;
    std::int32_t cut_into_page;  // bytes of the last page left in the file
    std::int32_t code;           // 0: the page reads
  } cases[] = {
      {"plain, page gone", kPlain, 0, 20153},
      {"plain, page cut inside its data", kPlain, 100, 0},
      {"encrypted, page gone", {"pw", 3}, 0, 30446},
      {"encrypted, page cut inside its data", {"pw", 3}, 100, 30446},
  };
  for (const auto& c : cases) {
    Create(c.password);
    TMVRDatabaseHeader header;
    {
      // Opened just to learn the page count, and closed by the end of the scope before the file is
      // cut.
      TMVRDiskPageManager probe;
      probe.OpenDatabase(path, c.password, false, false, true);
      header = probe.Header();
    }
    // The last page of a type the cache reads (not a map page, not type 0).
    const std::vector<std::uint8_t> bytes = testing::ReadAll(path);
    // Walks back from the end and reads the type from byte 8 of the raw page header, which is
    // legible in encrypted files too. Stopping at 1 keeps the walk off pages 0 and 1, which are
    // map pages.
    std::int32_t last = header.total_page_count - 1;
    std::uint16_t type = 0;
    for (; last > 1; --last) {
      std::memcpy(&type, bytes.data() + PageOffset(last) + 8, 2);
      if (type != 0 && type != kPageTypeEam && type != kPageTypePfs) break;
    }
    const std::int64_t expected = PageOffset(header.total_page_count);
    // With 100 bytes left, the page keeps its 40-byte header and 60 bytes of data. Pages behind
    // it, if there are some, are cut off as well.
    const std::int64_t size = PageOffset(last) + c.cut_into_page;
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    TMVRDiskPageManager manager;
    // The open itself must succeed on the short file, and ExpectedFileSize must still report the
    // length that the header's page count asks for. The loss shows when the page is fetched.
    manager.OpenDatabase(path, {c.password.text, 0}, false, false, true);
    EXPECT_EQ(manager.ExpectedFileSize(), expected) << c.name;
    std::int32_t code = 0;
    std::string message;
    try {
      PageRef::Get(manager, kSystemSessionId, last, true, type);
    } catch (const EMVRException& e) {
      code = e.NativeError();
      message = e.what();
    }
    EXPECT_EQ(code, c.code) << c.name;
    // A page that reads has no message to look at.
    if (c.code == 0) continue;
    const std::string note = "page " + std::to_string(last) +
                             " lies past the end of the file (file truncated: " + std::to_string(size) +
                             " bytes, expected " + std::to_string(expected) + ")";
    EXPECT_NE(message.find(note), std::string::npos) << c.name << ": " << message;
  }
}

// Same code as for a truncated file, but the file has its full length here, so the message must
// give the page count instead of claiming a truncation.
TEST_F(DiskDatabaseTest, PageBeyondAWholeFileNamesThePageCount) {
  Create(kPlain);
  TMVRDiskPageManager manager;
  manager.OpenDatabase(path, kPlain, false, false, true);
  const std::string size = std::to_string(std::filesystem::file_size(path));
  try {
    PageRef::Get(manager, kSystemSessionId, 5000, true, kPageTypeTableList);
    ADD_FAILURE() << "page 5000 read";
  } catch (const EMVRException& e) {
    EXPECT_EQ(e.NativeError(), 20153);
    const std::string note = "page 5000 lies past the end of the file (" + size + " bytes, TotalPageCount " +
                             std::to_string(manager.Header().total_page_count) + ")";
    EXPECT_NE(std::string(e.what()).find(note), std::string::npos) << e.what();
  }
}

// Pages 0 and 1 are the first map pages. Both fetching and removing them through the cache must
// fail, even when the caller accepts any page type.
TEST_F(DiskDatabaseTest, MapPagesAreRefusedByTheCache) {
  Create(kPlain);
  TMVRDiskPageManager manager;
  manager.OpenDatabase(path, kPlain, false, false, true);
  for (std::int32_t page_no : {0, 1}) {
    EXPECT_EQ(NativeCodeOf([&] { manager.GetPage(kSystemSessionId, page_no, true, kAnyPageType); }), 30434);
    EXPECT_EQ(NativeCodeOf([&] { manager.RemovePage(kSystemSessionId, page_no); }), 30434);
  }
}

// 4056 is the data area of a 4096-byte page. P is 4056 * 8 = 32448 and Q is four times that,
// 129792.
TEST(MapGeometryTest, MapPagePositions) {
  MapGeometry geometry(4056, 8);
  EXPECT_EQ(geometry.P(), 32448);
  EXPECT_EQ(geometry.Q(), 129792);
  // Map pages lie at the multiples of P and, for the EAM, one page after the multiples of Q. So
  // 129792 and 129793 are both map pages, like 0 and 1, whereas 32449 is an ordinary page because
  // 32448 is no multiple of Q.
  for (std::int64_t n : {0, 1, 32448, 64896, 97344, 129792, 129793}) EXPECT_TRUE(geometry.IsMapPage(n)) << n;
  for (std::int64_t n : {2, 3, 32447, 32449, 129794}) EXPECT_FALSE(geometry.IsMapPage(n)) << n;
  EXPECT_EQ(geometry.EamPageNo(0), 1);
  EXPECT_EQ(geometry.EamPageNo(1), 129793);
}

// With 1000 bytes in front, page 0 starts at 1000 + 380 = 1380 and page 7 at 8548.
TEST_F(DiskDatabaseTest, PageOffsetsFollowTheBaseOffset) {
  Create(kPlain);
  Prepend(path, 1000);
  TMVRDiskPageManager manager;
  manager.OpenDatabase(path, kPlain, false, false, true);
  EXPECT_EQ(manager.GetPageOffset(0), 1380);
  EXPECT_EQ(manager.GetPageOffset(7), 1380 + 7 * 1024);
  EXPECT_EQ(NativeCodeOf([&] { manager.GetPageOffset(-1); }), 10471);
  std::uint8_t buffer[4];
  // The two numbers 4 and 1021 add up to 1025, one byte more than the page holds, so the access
  // would run into the next page. Reading and writing refuse it with different codes.
  EXPECT_EQ(NativeCodeOf([&] { manager.ReadPageBytes(buffer, 2, 4, 1021); }), 10476);
  EXPECT_EQ(NativeCodeOf([&] { manager.WritePageBytes(buffer, 2, 4, 1021); }), 10477);
}

TEST_F(DiskDatabaseTest, WrittenVersionsWrapBeforeTheReservedValues) {
  Create({"pw", 4});
  TMVRDiskPageManager manager;
  manager.OpenDatabase(path, {"pw", 0}, false, false, false);
  // A page object built by hand and read directly, so the test can set its version and call
  // WritePage itself.
  TMVRPage page(manager, 2, kSystemSessionId);
  ASSERT_TRUE(manager.ReadPage(page));
  std::vector<std::uint8_t> plain(page.Data(), page.Data() + page.PageDataSize());
  // Writing must not carry the version on upward from this value but start again at 0, both in the
  // page in memory and in the file.
  page_header::SetVersion(page.Header(), 0x7FFFFFFC);
  manager.WritePage(page);
  EXPECT_EQ(page_header::Version(page.Header()), 0);
  EXPECT_EQ(manager.ReadPageVersion(2), 0);
  // The cached copy stays plain after the encrypted write.
  EXPECT_EQ(std::vector<std::uint8_t>(page.Data(), page.Data() + page.PageDataSize()), plain);
  // The page is stamped with the cipher the file was created with, not with the id 0 passed to
  // OpenDatabase.
  EXPECT_EQ(page_header::CipherId(page.Header()), 4);
}

// The writable manager stores the ids it hands out, so a later one must continue above 2. A
// read-only manager has to give out ids as well, but without saving them: the file must be byte
// for byte the same after five calls.
TEST_F(DiskDatabaseTest, ObjectIdsAndReadOnlyOpen) {
  Create(kPlain);
  {
    TMVRDiskPageManager manager;
    manager.OpenDatabase(path, kPlain, false, false, false);
    EXPECT_EQ(manager.GetNextObjectID(), 1);
    EXPECT_EQ(manager.GetNextObjectID(), 2);
  }
  std::vector<std::uint8_t> before = testing::ReadAll(path);
  TMVRDiskPageManager manager;
  manager.OpenDatabase(path, kPlain, false, false, true);
  for (int i = 0; i < 5; ++i) EXPECT_GT(manager.GetNextObjectID(), 2);
  manager.CloseDatabase();
  EXPECT_EQ(testing::ReadAll(path), before);
}

// The caller asks for a writable multi-user open, and the file's permissions override both wishes.
TEST_F(DiskDatabaseTest, ReadOnlyAttributeGivesSingleUserReadOnly) {
  Create(kPlain);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  TMVRDiskPageManager manager;
  TMVRDiskPageManager::OpenResult result = manager.OpenDatabase(path, kPlain, true, false, false);
  EXPECT_TRUE(result.read_only);
  EXPECT_FALSE(result.multi_user);
  EXPECT_EQ(manager.File().AccessMode(), kAccessReadOnly);
  chmod(path.c_str(), 0644);
}

// Multi-user is requested together with exclusive, and exclusive wins. The last two checks differ
// in who is refused: another manager meets the exclusive hold (30364), while the same manager is
// refused for being open already (10462).
TEST_F(DiskDatabaseTest, ExclusiveOpenTurnsMultiUserOff) {
  Create(kPlain);
  TMVRDiskPageManager manager;
  TMVRDiskPageManager::OpenResult result = manager.OpenDatabase(path, kPlain, true, true, false);
  EXPECT_FALSE(result.multi_user);
  TMVRDiskPageManager other;
  EXPECT_EQ(NativeCodeOf([&] { other.OpenDatabase(path, kPlain, false, false, false); }), 30364);
  EXPECT_EQ(NativeCodeOf([&] { manager.OpenDatabase(path, kPlain, false, false, false); }), 10462);
}

// Two managers in one process stand for two users of the file, so the locks must hold between
// handles and not just between processes.
TEST_F(DiskDatabaseTest, HeaderLockBytesExcludeOtherHandles) {
  Create(kPlain);
  TMVRDiskPageManager first;
  TMVRDiskPageManager second;
  first.OpenDatabase(path, kPlain, true, false, false);
  second.OpenDatabase(path, kPlain, true, false, false);
  EXPECT_EQ(second.GetPageCount(), first.Header().total_page_count);
  ASSERT_TRUE(first.LockDatabase());
  // LockDatabase nests: after two calls the lock is free again only after two calls of
  // UnlockDatabase, which the failed attempt of the second manager in between shows.
  EXPECT_TRUE(first.LockDatabase());  // counted
  EXPECT_EQ(NativeCodeOf([&] { second.GetPageCount(); }), 20236);
  EXPECT_TRUE(first.UnlockDatabase());
  EXPECT_FALSE(second.LockDatabase());  // still held once
  EXPECT_TRUE(first.UnlockDatabase());
  EXPECT_TRUE(second.LockDatabase());
  EXPECT_TRUE(second.UnlockDatabase());
  ASSERT_TRUE(first.LockTables());
  EXPECT_FALSE(second.LockTables());
  EXPECT_TRUE(first.File().IsByteLocked(359));
  EXPECT_TRUE(first.UnlockTables());
  // Set before a call that is bound to give up, since the first manager keeps byte 376 locked and
  // GetNextObjectID of the second needs it.
  second.SetLockRetry({2, 1});
  ASSERT_TRUE(first.File().LockByte(376));
  EXPECT_EQ(NativeCodeOf([&] { second.GetNextObjectID(); }), 30401);
}

// CreateDatabase takes the extent page count before the page size, the reverse of the order in the
// braces that Create passes to the catalog. The codes are those an open gives for the same defects
// in a stored header.
TEST_F(DiskDatabaseTest, CreateRefusesBadGeometry) {
  TMVRDiskPageManager manager;
  path = dir.File("bad.mvr");
  EXPECT_EQ(NativeCodeOf([&] { manager.CreateDatabase(path, kPlain, 8, 256); }), 30950);
  EXPECT_EQ(NativeCodeOf([&] { manager.CreateDatabase(path, kPlain, 0, 4096); }), 30951);
}

// Opens the file writable but makes no change. Listing tables and a failed lookup must leave no
// trace, and the file is compared after the catalog has closed, so closing is covered too.
TEST_F(DiskDatabaseTest, ReadRoadLeavesTheFileUnchanged) {
  Create({"pw", 6});
  std::vector<std::uint8_t> before = testing::ReadAll(path);
  {
    DatabaseCatalog catalog(path, {"pw", 0}, false);
    std::vector<std::string> names;
    catalog.Tables().ListTables(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(NativeCodeOf([&] { catalog.Tables().GetTableInfo("baby"); }), 30396);
  }
  EXPECT_EQ(testing::ReadAll(path), before);
}

// CopyPageData reads runs of uncached pages with one scattered read straight
// into the caller's buffer; what it delivers must equal page-by-page reads,
// with the session's own changes and the cache taking precedence.
class PageDataTest : public ::testing::TestWithParam<int> {
 protected:
  static constexpr std::uint16_t kPageSize = 1024;
  static constexpr std::int32_t kSession = 3;

  // Writes 150 pages of generation 0 with one manager and opens a second one for reading. The
  // second starts without these pages in its cache, so the first copy has to take them from the
  // file.
  void SetUp() override {
    path = dir.File("db.mvr");
    password = GetParam() < 0 ? TMVRPassword{} : TMVRPassword{"pw", static_cast<std::uint8_t>(GetParam())};
    DatabaseCatalog::CreateDatabase(path, password, {kPageSize, 8, 20});
    TMVRDiskPageManager writer;
    writer.OpenDatabase(path, password, false, false, false);
    for (int i = 0; i < 150; ++i) {
      PageRef page = PageRef::Add(writer, kSession, kPageTypeTableBlob);
      Fill(page->Data(), page->page_no, 0);
      pages.push_back(page->page_no);
    }
    writer.Commit(kSession);
    manager.OpenDatabase(path, TMVRPassword{password.text, 0}, false, false, true);
  }

  // The value depends on page number, position and generation, so a mixed-up page or an outdated
  // copy shows. Byte 5 of page 10 is 315 & 0xFF = 59 in generation 0 and 60 in generation 1.
  // Filling stops at 984 bytes, the page without its 40-byte header.
  static void Fill(std::uint8_t* data, std::int32_t page_no, int generation) {
    for (std::size_t i = 0; i < kPageSize - 40; ++i)
      data[i] = static_cast<std::uint8_t>(page_no * 31 + i + generation);
  }
  // What pages-by-page copying gives, from the generations given per page.
  std::vector<std::uint8_t> Expected(std::span<const std::int32_t> list, std::int32_t offset,
                                     std::int64_t count,
                                     const std::map<std::int32_t, int>& generations = {}) {
    // Builds the result page by page in list order. The offset applies to the first page alone, so
    // with 22 that page gives 962 bytes and the following ones 984. The final resize cuts the last
    // page down to the requested count.
    std::vector<std::uint8_t> out, area(kPageSize - 40);
    for (std::int32_t page_no : list) {
      auto it = generations.find(page_no);
      Fill(area.data(), page_no, it == generations.end() ? 0 : it->second);
      out.insert(out.end(), area.begin() + offset, area.end());
      offset = 0;
    }
    out.resize(static_cast<std::size_t>(count));
    return out;
  }
  std::vector<std::uint8_t> Copy(std::span<const std::int32_t> list, std::int32_t offset,
                                 std::int64_t count) {
    return CopyWith(manager, list, offset, count);
  }
  static std::vector<std::uint8_t> CopyWith(TMVRDiskPageManager& reader, std::span<const std::int32_t> list,
                                            std::int32_t offset, std::int64_t count) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    reader.CopyPageData(kSession, list, offset, count, out.data(), kPageTypeTableBlob);
    return out;
  }
  // The code of a copy by a manager that opens the file afresh, with nothing cached.
  std::int32_t FreshCopyCode(std::span<const std::int32_t> list) {
    // The shared manager may hold pages from before a patch and would then miss the damage, so a
    // new one reads the file. It asks for whole pages: 98400 bytes for a list of 100.
    TMVRDiskPageManager reader;
    reader.OpenDatabase(path, TMVRPassword{password.text, 0}, false, false, true);
    return NativeCodeOf([&] { CopyWith(reader, list, 0, (kPageSize - 40) * std::int64_t(list.size())); });
  }
  std::int64_t PageOffset(std::int32_t page_no) { return manager.GetPageOffset(page_no); }

  testing::ScratchDir dir;
  std::string path;
  TMVRPassword password;
  std::vector<std::int32_t> pages;
  TMVRDiskPageManager manager;
};

TEST_P(PageDataTest, RunsCachedAndChangedPagesGiveWhatPageReadsGive) {
  // The copy can use long runs only if the page numbers follow each other without a gap, so the
  // rest of the test depends on this.
  ASSERT_EQ(pages.back() - pages.front(), 149);  // one consecutive stretch, longer than a run
  const std::int64_t area = kPageSize - 40;
  // Out of order pieces, a first offset and a last page cut short.
  std::vector<std::int32_t> list(pages.begin() + 10, pages.begin() + 140);
  std::swap(list[70], list[71]);
  list.push_back(pages[3]);
  // The list has 131 entries of 984 bytes, 128904 in all. Taking off the 22 skipped at the start
  // and 100 at the end leaves 128782, so both end pages are copied in part.
  const std::int64_t count = area * static_cast<std::int64_t>(list.size()) - 22 - 100;

  // One page in the cache, one changed and not yet committed by the session.
  { PageRef cached = PageRef::Get(manager, kSession, list[5], true, kPageTypeTableBlob); }
  {
    // The change stays in memory: it is never committed, and the copy for this session must show
    // generation 1 for this page while the file still has generation 0.
    PageRef changed = PageRef::Get(manager, kSession, list[90], true, kPageTypeTableBlob);
    Fill(changed->Data(), changed->page_no, 1);
    changed->dirty = true;
  }
  const std::int32_t cached_before = manager.Cache().Count();
  EXPECT_EQ(Copy(list, 22, count), Expected(list, 22, count, {{list[90], 1}}));
  // Pages read by runs stayed out of the cache; only the partial ends were cached.
  EXPECT_LE(manager.Cache().Count(), cached_before + 2);
  manager.Rollback(kSession);
  EXPECT_EQ(Copy(list, 0, area * 3), Expected(list, 0, area * 3));
  // A count of 0 is accepted and copies nothing, even with the offset at the very end of the data
  // area.
  EXPECT_EQ(Copy(list, static_cast<std::int32_t>(area), 0), std::vector<std::uint8_t>{});
}

TEST_P(PageDataTest, DamageInARunRaisesWhatPageReadsRaise) {
  const std::vector<std::int32_t> list(pages.begin(), pages.begin() + 100);
  // Changes the type of a page in the middle of a run. Putting the type back and copying once more
  // proves the file whole again, so the next code comes from the next patch alone.
  testing::PatchValue<std::uint16_t>(path, PageOffset(list[40]) + 8, kPageTypeTableList);
  EXPECT_EQ(FreshCopyCode(list), 20153);
  testing::PatchValue<std::uint16_t>(path, PageOffset(list[40]) + 8, kPageTypeTableBlob);
  EXPECT_EQ(FreshCopyCode(list), 0);
  // Alters one data byte. Plain files do not check the page CRC, so the copy succeeds there, while
  // the encrypted ones fail.
  testing::Patch(path, PageOffset(list[30]) + 40 + 500, {0x5A});
  EXPECT_EQ(FreshCopyCode(list), GetParam() < 0 ? 0 : 30446);
  // A map page or one beyond the file is read, and refused, as GetPage does.
  EXPECT_EQ(FreshCopyCode(std::vector<std::int32_t>{0, 1}), 30434);
  // Starts with a good page, so the failure has to be found behind it rather than at the first
  // page of the list.
  const std::vector<std::int32_t> beyond{pages.back(), pages.back() + 1, pages.back() + 2};
  EXPECT_EQ(FreshCopyCode(beyond), GetParam() < 0 ? 20153 : 30446);
  // Asking for a byte from an empty list is an error, unlike the zero-byte copy in the previous
  // test.
  EXPECT_EQ(NativeCodeOf([&] { Copy({}, 0, 1); }), 30901);
}

// As in the first suite, -1 stands for a plain file and is spelled out because a test name cannot
// hold a minus sign.
INSTANTIATE_TEST_SUITE_P(PlainAndCiphers, PageDataTest, ::testing::Values(-1, 1, 5, 7), [](const auto& info) {
  return info.param < 0 ? std::string("plain") : "cipher" + std::to_string(info.param);
});

}  // namespace
}  // namespace mvr
