/*
 * Builds a small database in a scratch directory, changes chosen bytes of the file directly, and
 * verifies which findings TMVRIntegrityChecker reports for it. Every test starts with
 * CreateSample. Tests that aim at a particular structure then call Locate while the file is still
 * intact, because it finds the page numbers by opening the tables normally. The damage follows,
 * and Check opens the file anew and walks it. The steps share only path_ and password_, so each
 * one sees what the previous one left on disk.
 */
#include "engine/disk/integrity_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/core/btree/btree.h"
#include "engine/core/btree/page_manager_store.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/internal_transacted_file.h"
#include "platform/memory_stream.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/indexed_table_file.h"

namespace mvr {
namespace {

namespace pe = project_errors;
using testing::PatchValue;
using testing::ScratchDir;
using testing::kFirstPageOffset;
using testing::kTotalPageCountOffset;
using testing::kLastUsedPageNoOffset;
using Bytes = std::vector<std::uint8_t>;
using Severity = TMVRIntegrityFinding::Severity;

constexpr std::int32_t kSession = 0;
constexpr std::uint16_t kPageSize = 1024;
// A page is a 40-byte header followed by its data area, so 984 of the 1024 bytes are data.
constexpr std::int32_t kDataSize = kPageSize - 40;

std::int64_t PageOffset(std::int32_t page_no) { return testing::PageOffset(page_no, kPageSize); }

// Repeatable noise from a linear congruential generator, with unsigned arithmetic wrapping at 32
// bits. It compresses badly, so a 3000-byte value still spreads over several pages although the
// BLOB field is compressed. Bits 16 to 23 are taken because the low bits of such a generator
// repeat quickly. Seed 0 starts at x = 1, the first step gives 0x41C67EA6, and the first byte is
// 0xC6.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Where the structures of the sample file are, found on the read road.
struct Layout {
  TableListEntry alpha;
  TableListEntry beta;
  // Page numbers start at -1, meaning not found. Page 0 is a real page, so zero could not serve
  // for that.
  std::int32_t table_list = -1;
  std::int32_t beta_index_root = -1;
  std::int32_t alpha_first_record_page = -1;
  std::int32_t large_blob_data_page = -1;   // the second data page of a large value
  std::int32_t index_leaves[2] = {-1, -1};  // the first two leaves of the record index tree
};

class IntegrityCheckerTest : public ::testing::Test {
 protected:
  // "alpha": records with small BLOBs sharing pages and large ones, some
  // deleted again; "beta": plain records; "indexed": records with a record
  // index whose tree has inner pages.
  void CreateSample(const TMVRPassword& password = {}) {
    // Kept so that Locate and Check open the file with the password it was created with.
    password_ = password;
    // Some tests call CreateSample repeatedly on the same path_, so they count on this call
    // starting over from the earlier, damaged sample.
    DatabaseCatalog::CreateDatabase(path_, password, {kPageSize, 4, 20});
    DatabaseCatalog catalog(path_, password, false);
    TMVRFieldDefs alpha_fields;
    alpha_fields.AddField("id", 7);
    TMVRFieldDef& data = alpha_fields.AddField("data", 31);
    data.BlobCompressionAlgorithm = 1;
    data.BlobCompressionMode = 6;
    data.BlobBlockSize = 3000;
    auto alpha = TMVRDiskTable::Create(catalog, "alpha", alpha_fields, TMVRConstraintDefs(), TMVRIndexDefs(),
                                       kSession);
    std::vector<TMVRRecordID> ids;
    for (std::int32_t n = 0; n < 40; ++n) {
      auto record = alpha->NewRecordBuffer();
      TMVRBaseFieldManager::WriteRecordField(0, alpha->FieldDefs(), &n, record);
      // Records 0, 10, 20 and 30 get 3000 bytes, more than a page holds. The others get 31 to 69
      // bytes, small enough for several values to share a page.
      const Bytes value = Pattern(n % 10 == 0 ? 3000 : 30 + n, static_cast<std::uint32_t>(n));
      auto writer = alpha->OpenBlobStream(kSession, record, 1, true);
      writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
      // The value is stored before the insert so that the record already carries its BLOB
      // reference, which Locate later reads back from field 1.
      alpha->BlobManager()->StoreBlobValue(record, 1, writer);
      ids.push_back(alpha->InsertRecord(kSession, record));
      alpha->ReleaseRecordBuffer(record);
    }
    // Deletes records 5, 12, 19, 26 and 33. None of them is a multiple of 10, so all four large
    // values survive for Locate to find.
    for (std::size_t n = 5; n < ids.size(); n += 7) alpha->DeleteRecord(kSession, ids[n]);
    TMVRFieldDefs beta_fields;
    beta_fields.AddField("n", 8);
    auto beta =
        TMVRDiskTable::Create(catalog, "beta", beta_fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
    // WriteRecordField takes the value by address, so the width of the loop variable has to suit
    // the field: 64 bits here, 32 bits in the other two tables.
    for (std::int64_t n = 0; n < 30; ++n) {
      auto record = beta->NewRecordBuffer();
      TMVRBaseFieldManager::WriteRecordField(0, beta->FieldDefs(), &n, record);
      beta->InsertRecord(kSession, record);
    }
    AddIndexedTable(catalog);
  }

  // 300 records with a record index of two levels (eight leaves of 40
  // entries below the root).
  static void AddIndexedTable(DatabaseCatalog& catalog) {
    TMVRFieldDefs fields;
    fields.AddField("x", 7);
    testing::AddIndexedTable(
        catalog, "indexed", fields,
        [](TMVRDiskTable& table) {
          std::vector<std::uint8_t> record = table.NewRecordBuffer();
          // One buffer serves all 300 records and is initialised again before each, so nothing
          // carries over from the record before. At 40 entries a leaf, 300 records need eight
          // leaves, which gives the root the two children that Locate reads.
          for (std::int32_t x = 0; x < 300; ++x) {
            table.FieldManager().InitRecordBuffer(record, false, nullptr);
            TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &x, record);
            table.InsertRecord(kSession, record);
          }
        },
        {{"by_x", {{"x"}}, 40}});
  }

  // Has to run before any damage, since it relies on the catalog, the tables and the records being
  // readable. The catalog and tables are locals and are gone on return, before the caller patches
  // the file.
  Layout Locate() {
    Layout layout;
    DatabaseCatalog catalog(path_, password_, true);
    layout.alpha = catalog.Tables().GetTableInfo("alpha");
    layout.beta = catalog.Tables().GetTableInfo("beta");
    layout.table_list = catalog.Directory().FindEntry(kEntryKindTableList);
    auto beta = TMVRDiskTable::Open(catalog, "beta", kSession);
    layout.beta_index_root = beta->RecordManager().RecordPageIndex().RootPageNo();
    auto alpha = TMVRDiskTable::Open(catalog, "alpha", kSession);
    alpha->RecordManager().RecordPageIndex().FirstPage(kSession, layout.alpha_first_record_page);
    auto record = alpha->NewRecordBuffer();
    TMVRGetRecordRequest request;
    request.RecordBuffer = record;
    // The request carries the position from one call to the next, so the same GetRecord call both
    // starts the scan and advances it. The continue below still reaches that advancing call.
    for (alpha->GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
         alpha->GetRecord(kSession, request)) {
      const TMVRBlobReference reference = alpha->BlobManager()->GetReference(record, 1, nullptr);
      // Only a reference with BlobID -1 is followed to data pages of its own; small values that
      // share pages are passed over. Once a page has been found, the remaining records are skipped
      // too.
      if (reference.BlobID != -1 || layout.large_blob_data_page >= 0) continue;
      const auto stored = alpha->BlobManager()->PagesOf(kSession, reference);
      // The second page is wanted, so a value that fits in a single data page does not count.
      if (stored.data_pages.size() > 1) layout.large_blob_data_page = stored.data_pages[1];
    }
    alpha->ReleaseRecordBuffer(record);
    // The tree's root is an inner page: entries of a 5-byte key (marker and
    // int32) and a 4-byte child.
    auto indexed = TMVRDiskTable::Open(catalog, "indexed", kSession);
    // These are raw file bytes. In an encrypted file the data area is not readable this way, so
    // index_leaves has meaning only for a plain file. The one damage case that uses it is skipped
    // when there is a password.
    const Bytes file = testing::ReadAll(path_);
    // Skips the 40-byte page header and the 18-byte tree page header. Entries are 9 bytes long
    // with the child after the 5-byte key, so the two children are read at entries + 5 and entries
    // + 14.
    const std::int64_t entries = PageOffset(indexed->IndexDefs().GetIndexDef(0).RootPageNo) + 40 + 18;
    for (int i = 0; i < 2; ++i)
      layout.index_leaves[i] = LoadLE<std::int32_t>(file.data() + entries + 9 * i + 5);
    return layout;
  }

  // A new page manager is opened for each call, so bytes patched since the last check are read
  // from disk. The limit bounds the findings kept in the report, not its counts.
  TMVRIntegrityReport Check(std::size_t limit = 100) {
    TMVRDiskPageManager pages;
    pages.OpenDatabase(path_, password_, false, false, true);
    return TMVRIntegrityChecker(pages, limit).Check();
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("db.mvr");
  TMVRPassword password_;
};

// Message for failed expectations, with one line for each finding the report kept.
std::string Describe(const TMVRIntegrityReport& report) {
  std::string text;
  for (const auto& f : report.findings) {
    text += (f.severity == Severity::kDamage ? "damage " : "warning ") + std::to_string(f.page_no) + " " +
            f.structure + ": " + f.text + "\n";
  }
  return text;
}

// All four properties must match in the same finding, and warnings do not qualify. Page -1 stands
// for a finding tied to no single page. Only kept findings are searched, so one dropped by the
// limit would not be seen.
bool HasDamage(const TMVRIntegrityReport& report, std::int64_t page_no, const std::string& structure,
               std::int32_t code) {
  return std::any_of(report.findings.begin(), report.findings.end(), [&](const TMVRIntegrityFinding& f) {
    return f.severity == Severity::kDamage && f.page_no == page_no && f.structure == structure &&
           f.code == code;
  });
}

TEST_F(IntegrityCheckerTest, SoundFilesAccountForEveryUsedPage) {
  for (const TMVRPassword& password : {TMVRPassword(), TMVRPassword("pages", 3)}) {
    SCOPED_TRACE(password.text.empty() ? "plain" : "encrypted");
    CreateSample(password);
    const TMVRIntegrityReport report = Check();
    EXPECT_TRUE(report.findings.empty()) << Describe(report);
    EXPECT_EQ(report.damage_count + report.warning_count, 0);
    EXPECT_EQ(report.table_count, 3);
    EXPECT_EQ(report.leaked_pages, 0);
    // Together with the zero leak count, this says that each page in use was claimed by a
    // structure. The next line keeps the equality from holding trivially on a nearly empty walk.
    EXPECT_EQ(report.owned_pages, report.used_pages);
    EXPECT_GT(report.used_pages, 20);
  }
}

struct DamageCase {
  const char* name;
  // Damage and expected page are functions of the layout because page numbers are known only once
  // a sample has been built and located.
  std::function<void(const std::string& path, const Layout& layout)> damage;
  // The finding every case must produce: its page, structure and code.
  std::function<std::int64_t(const Layout& layout)> page;
  const char* structure;
  std::int32_t code;
  bool other_pages_accounted;  // the damage leaves no page leaked
  // The bytes changed lie in an encrypted data area, where the page checksum
  // finds them first; the other cases run on an encrypted file too.
  bool in_encrypted_data = false;
};

// Clears bytes 40 to 1023 of the page. The header stays, so the page keeps its type, its owner and
// its chain link, and only the content is lost.
void ZeroDataArea(const std::string& path, std::int32_t page_no) {
  testing::Patch(path, PageOffset(page_no) + 40, Bytes(kDataSize, 0));
}

const std::vector<DamageCase>& DamageCases() {
  static const std::vector<DamageCase> cases = {
      {"a state chain runs on into another table's state page",
       [](const std::string& path, const Layout& l) {
         // Header offset 10 holds the next page number. The finding belongs to alpha's page, which
         // holds the bad link, and not to beta's page, which is intact.
         PatchValue<std::int32_t>(path, PageOffset(l.alpha.state_start_page_no) + 10,
                                  l.beta.state_start_page_no);
       },
       [](const Layout& l) { return l.alpha.state_start_page_no; }, "table 'alpha' state file",
       pe::kChainMalformed, true},
      {"the first free-space map page zeroed: the page itself",
       [](const std::string& path, const Layout&) { ZeroDataArea(path, 0); }, [](const Layout&) { return 0; },
       "free-space map", pe::kPageNotMarkedUsed, true},
      {"the first free-space map page zeroed: the system directory",
       [](const std::string& path, const Layout&) { ZeroDataArea(path, 0); }, [](const Layout&) { return 2; },
       "system directory", pe::kPageNotMarkedUsed, true},
      {"the table list's data area zeroed",
       [](const std::string& path, const Layout& l) { ZeroDataArea(path, l.table_list); },
       [](const Layout& l) { return l.table_list; }, "table list", pe::kChainMalformed, false, true},
      {"a record page listed by two tables",
       [](const std::string& path, const Layout& l) {
         // Overwrites the first page number in beta's record page index, which follows the two
         // headers directly with no key before it. Alpha still lists the same page, and the second
         // claim is reported under beta. The page beta listed before is now referenced by nobody,
         // so leaks are not ruled out for this case.
         PatchValue<std::int32_t>(path, PageOffset(l.beta_index_root) + 40 + 18, l.alpha_first_record_page);
       },
       [](const Layout& l) { return l.alpha_first_record_page; }, "table 'beta' record pages",
       pe::kPageOwnedTwice, false, true},
      {"a large BLOB data page of another type",
       [](const std::string& path, const Layout& l) {
         // Header offset 8 holds the page type. The new type is a valid one, so only a check
         // against the type expected by the owning structure can notice it.
         PatchValue<std::uint16_t>(path, PageOffset(l.large_blob_data_page) + 8, kPageTypeTableRecord);
       },
       [](const Layout& l) { return l.large_blob_data_page; }, "table 'alpha' large BLOB values",
       pe::kPageWrongKind, true},
      {"a leaf's right neighbour link cut",
       [](const std::string& path, const Layout& l) {
         // The link lies in the tree page header, inside the data area. The finding is expected at
         // the second leaf, although the changed bytes are in the first. Both leaves still hang
         // below the root, so no page is leaked.
         PatchValue<std::int32_t>(path, PageOffset(l.index_leaves[0]) + 40 + 6, -1);
       },
       [](const Layout& l) { return l.index_leaves[1]; }, "table 'indexed' index 'by_x'",
       pe::kIndexPageMalformed, true, true},
      {"a record page of another owner table",
       [](const std::string& path, const Layout& l) {
         // Header offset 22 holds the owner's table id. Beta's id belongs to an existing table, so
         // the mismatch shows only when the page is compared with the table that lists it.
         PatchValue<std::int32_t>(path, PageOffset(l.alpha_first_record_page) + 22, l.beta.table_id);
       },
       [](const Layout& l) { return l.alpha_first_record_page; }, "table 'alpha' record pages",
       pe::kPageWrongKind, false},
  };
  return cases;
}

TEST_F(IntegrityCheckerTest, DamageIsFoundWithItsPageAndStructure) {
  for (const TMVRPassword& password : {TMVRPassword(), TMVRPassword("pages", 5)}) {
    for (const DamageCase& c : DamageCases()) {
      if (c.in_encrypted_data && !password.text.empty()) continue;
      SCOPED_TRACE(std::string(c.name) + (password.text.empty() ? ", plain" : ", encrypted"));
      // Each case gets a fresh sample, so damage never adds up, and the layout is taken before the
      // damage is done.
      CreateSample(password);
      const Layout layout = Locate();
      // Without a large value on at least two data pages, the BLOB case would have no page to
      // patch.
      ASSERT_GT(layout.large_blob_data_page, 0);
      c.damage(path_, layout);
      const TMVRIntegrityReport report = Check();
      EXPECT_TRUE(report.Damaged());
      EXPECT_TRUE(HasDamage(report, c.page(layout), c.structure, c.code)) << Describe(report);
      if (c.other_pages_accounted) {
        EXPECT_EQ(report.leaked_pages, 0) << Describe(report);
      }
    }
  }
}

// Every page is read and checked by the structure that owns it: a page of
// any structure whose type is changed is damage named at that page. Other
// changes to any page (a chain link to itself, beyond the file, to a map
// page; the first bytes of its data area) end in findings, never in an
// error or a hang.
TEST_F(IntegrityCheckerTest, EveryPageIsCheckedAndNoHeaderBreaksTheWalk) {
  CreateSample();
  // Every change below is applied to this copy after writing it back, so each check sees exactly
  // one change. That makes seven checks per page: one for the type, five for the link and one for
  // the data area.
  const Bytes pristine = testing::ReadAll(path_);
  const auto total = static_cast<std::int32_t>((pristine.size() - kFirstPageOffset) / kPageSize);
  // The sample uses every page up to its last; the pages after it are free.
  const std::int32_t last_used = LoadLE<std::int32_t>(pristine.data() + kLastUsedPageNoOffset);
  // Pages are numbered from 0, so a last used page of 57, say, means 58 used pages when there are
  // no gaps.
  ASSERT_EQ(Check().used_pages, last_used + 1);
  for (std::int32_t n = 0; n < total; ++n) {
    SCOPED_TRACE("page " + std::to_string(n));
    testing::WriteAll(path_, pristine);
    PatchValue<std::uint16_t>(path_, PageOffset(n) + 8, kPageTypeEmpty);
    const TMVRIntegrityReport report = Check();
    const bool named = std::any_of(report.findings.begin(), report.findings.end(), [&](const auto& f) {
      return f.severity == Severity::kDamage && f.page_no == n;
    });
    // Works in both directions: a used page must be named, while a free page after the last used
    // one must not be, since an empty type is no damage there.
    EXPECT_EQ(named, n <= last_used) << Describe(report);
    // Besides the page itself and a page beyond the end, this tries low page numbers and a
    // negative number that names no page. Some of these links may do no harm, so only the absence
    // of an exception is required.
    for (std::int32_t next : {n, total + 5, 0, 1, -7}) {
      testing::WriteAll(path_, pristine);
      PatchValue<std::int32_t>(path_, PageOffset(n) + 10, next);
      EXPECT_NO_THROW(Check()) << "NextPageNo " << next;
    }
    // The start of the data area (tree page header, BLOB entry header and
    // locator, internal file head) at its largest values.
    testing::WriteAll(path_, pristine);
    // With all bits set, a signed field reads as -1 and an unsigned one as its maximum, so counts,
    // lengths and page numbers are all extreme at once.
    testing::Patch(path_, PageOffset(n) + 40, Bytes(40, 0xFF));
    EXPECT_NO_THROW(Check()) << "data area";
  }
}

TEST_F(IntegrityCheckerTest, HeaderCountsThatDisagreeWithThePages) {
  CreateSample();
  std::int32_t highest = 0;
  {
    // The inner scope closes the page manager before the file is patched, and the value read here
    // is needed later to restore the header.
    TMVRDiskPageManager pages;
    pages.OpenDatabase(path_, {}, false, false, true);
    highest = pages.Header().last_used_page_no;
  }
  PatchValue<std::int32_t>(path_, kLastUsedPageNoOffset, -1);
  TMVRIntegrityReport report = Check();
  // The header now claims that no page is used, and the finding names the highest page that still
  // is.
  EXPECT_TRUE(HasDamage(report, highest, "header", pe::kHeaderPageCounts)) << Describe(report);

  // One page cut off the end: the file no longer holds TotalPageCount pages.
  PatchValue<std::int32_t>(path_, kLastUsedPageNoOffset, highest);
  // The last used page number was put back just above, so the missing 1024 bytes are the only
  // disagreement left. It concerns the file as a whole, hence page -1 below.
  std::filesystem::resize_file(path_, std::filesystem::file_size(path_) - kPageSize);
  report = Check();
  EXPECT_TRUE(HasDamage(report, -1, "header", pe::kHeaderPageCounts)) << Describe(report);

  // A TotalPageCount no file backs: only the pages the file holds are walked.
  PatchValue<std::int32_t>(path_, kTotalPageCountOffset, 0x7FFFFFF0);
  report = Check();
  // The report repeats the header's claim even though the walk is bounded by the file. At 1024
  // bytes a page, the claim amounts to about 2 TiB, so a walk that believed it would not finish in
  // reasonable time.
  EXPECT_EQ(report.total_pages, 0x7FFFFFF0);
  EXPECT_TRUE(HasDamage(report, -1, "header", pe::kHeaderPageCounts)) << Describe(report);
}

// A zeroed table list hides every table: the list's head is damaged, and the
// pages of the lost tables are reported as leaked.
TEST_F(IntegrityCheckerTest, LostTablesLeaveLeakedPages) {
  CreateSample();
  const Layout layout = Locate();
  ZeroDataArea(path_, layout.table_list);
  // The higher limit keeps the individual leak warnings, one of which is looked up below.
  const TMVRIntegrityReport report = Check(1000);
  EXPECT_TRUE(report.Damaged());
  EXPECT_EQ(report.table_count, 0);
  EXPECT_GT(report.leaked_pages, 10);
  // Each leaked page gives one warning, and nothing else in this file warns.
  EXPECT_EQ(report.warning_count, report.leaked_pages);
  const auto leak = std::find_if(report.findings.begin(), report.findings.end(), [&](const auto& f) {
    // Alpha's first state page is a page known to have been in use, and with the table list gone
    // nothing leads to it any more.
    return f.page_no == layout.alpha.state_start_page_no;
  });
  ASSERT_NE(leak, report.findings.end()) << Describe(report);
  EXPECT_EQ(leak->severity, Severity::kWarning);
  EXPECT_EQ(leak->code, pe::kPageLeaked);
  // The text names the page's type, read from the header that ZeroDataArea left alone on the other
  // pages, so a reader can tell what kind of page was lost.
  EXPECT_NE(leak->text.find("TableMostUpdated Page"), std::string::npos) << leak->text;
}

TEST_F(IntegrityCheckerTest, FindingsBeyondTheLimitAreCountedNotKept) {
  CreateSample();
  // Clearing the first free-space map page makes many pages count as unmarked, which gives plenty
  // of findings from one change.
  ZeroDataArea(path_, 0);
  const TMVRIntegrityReport all = Check(1000);
  // With more than three findings, a limit of 2 is certain to drop some.
  ASSERT_GT(all.damage_count, 3);
  const TMVRIntegrityReport two = Check(2);
  EXPECT_EQ(two.findings.size(), 2u);
  // The damage count must not depend on the limit, so a short report still tells how much is
  // wrong.
  EXPECT_EQ(two.damage_count, all.damage_count);
}

}  // namespace
}  // namespace mvr
