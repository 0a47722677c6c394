// The record index check as verify runs it (TMVRIntegrityChecker): sound
// trees of every shape pass; each kind of damage, made by changing bytes of
// a sound tree, is one finding with its code at its page; trees in another
// text order are one warning.
#include "engine/core/index/record_index_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/core/index/locale_collation.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/integrity_checker.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/indexed_table_file.h"

namespace mvr {
namespace {

namespace pe = project_errors;
using Bytes = std::vector<std::uint8_t>;
using Severity = TMVRIntegrityFinding::Severity;

constexpr std::int32_t kPageHeaderSize = 40;
constexpr std::int32_t kTreeHeaderSize = 18;
constexpr std::int32_t kRecordIDSize = 6;
constexpr std::int32_t kChildSize = 4;

struct Row {
  std::int32_t id;
  std::string name;  // empty: NULL
};

// Duplicates, a NULL, case variants and two values that tie on the 20
// characters an index keeps of them.
const std::vector<Row>& SampleRows() {
  static const std::vector<Row> rows = {
      {1, "pear"},  {2, "Apple"},
      {3, "fig"},   {4, "abcdefghijklmnopqrst1"},
      {5, "apple"}, {6, "abcdefghijklmnopqrst0"},
      {7, "pear"},  {8, ""},
      {9, "kiwi"},
  };
  return rows;
}

// A tree as stored: its pages read from the file's bytes.
struct StoredTree {
  std::int32_t root = -1;
  std::int32_t key_size = 0;
  std::vector<std::int32_t> leaves;  // left to right
};

// Public helpers: the tables of damage cases call them.
class RecordIndexCheckTest : public ::testing::Test {
 public:
  // Table "t" (id INTEGER, name STRING(30)) holding `rows`, with `indexes`.
  void Make(const std::vector<Row>& rows, const std::vector<testing::IndexSpec>& indexes) {
    TMVRFieldDefs fields;
    fields.AddField("id", 7);
    fields.AddField("name", 2, 30);
    testing::MakeIndexedTableFile(
        path_, "t", fields,
        [&](TMVRDiskTable& table) {
          std::vector<std::uint8_t> record = table.NewRecordBuffer();
          for (const Row& row : rows) {
            table.FieldManager().InitRecordBuffer(record, false, nullptr);
            TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &row.id, record);
            std::vector<char> text(31, 0);
            std::copy(row.name.begin(), row.name.end(), text.begin());
            TMVRBaseFieldManager::WriteRecordField(1, table.FieldDefs(), text.data(), record);
            table.InsertRecord(0, record);
          }
        },
        indexes);
    DatabaseCatalog catalog(path_, {}, true);
    page_size_ = catalog.PageManager().PageSize();
  }

  // Index "ById" over the sample: three leaves of three entries (ids 1..9)
  // below the root.
  void MakeById() { Make(SampleRows(), {{"ById", {{"id"}}, 3}}); }

  std::int64_t PageData(std::int32_t page_no) const {
    return testing::PageOffset(page_no, page_size_) + kPageHeaderSize;
  }
  std::int64_t EntryAt(const StoredTree& tree, std::int32_t page_no, std::int32_t index, bool leaf) const {
    return PageData(page_no) + kTreeHeaderSize +
           index * (tree.key_size + (leaf ? kRecordIDSize : kChildSize));
  }

  StoredTree Tree(const std::string& index_name) const {
    StoredTree tree;
    {
      DatabaseCatalog catalog(path_, {}, true);
      auto table = TMVRDiskTable::Open(catalog, "t", 0);
      tree.root = static_cast<const TMVRIndexDef*>(table->IndexDefs().FindByName(index_name))->RootPageNo;
    }
    const Bytes file = testing::ReadAll(path_);
    std::vector<std::int32_t> level{tree.root};
    for (;;) {
      const std::uint8_t* data = file.data() + PageData(level.front());
      tree.key_size = LoadLE<std::uint16_t>(data + 12);
      if (data[1] != 0) break;
      std::vector<std::int32_t> below;
      for (std::int32_t page_no : level) {
        const std::uint8_t* page = file.data() + PageData(page_no);
        for (std::int32_t i = 0; i < LoadLE<std::uint16_t>(page + 14); ++i) {
          below.push_back(LoadLE<std::int32_t>(page + kTreeHeaderSize + i * (tree.key_size + kChildSize) +
                                               tree.key_size));
        }
      }
      level = below;
    }
    tree.leaves = level;
    return tree;
  }

  Bytes Read(std::int64_t offset, std::size_t size) const {
    const Bytes file = testing::ReadAll(path_);
    return Bytes(file.begin() + offset, file.begin() + offset + static_cast<std::int64_t>(size));
  }

  TMVRIntegrityReport Check(const std::string& locale = TMVRLocaleCollation::kDefaultLocale) const {
    TMVRDiskPageManager pages;
    pages.OpenDatabase(path_, {}, false, false, true);
    return TMVRIntegrityChecker(pages, 100, &TMVRLocaleCollation::ForLocale(locale)).Check();
  }

 protected:
  testing::ScratchDir dir_;
  std::string path_ = dir_.File("indexed.mvr");
  std::int32_t page_size_ = 0;
};

std::string Describe(const TMVRIntegrityReport& report) {
  std::string text;
  for (const auto& f : report.findings) {
    text += (f.severity == Severity::kDamage ? "damage " : "warning ") + std::to_string(f.page_no) + " " +
            f.structure + ": " + f.text + "\n";
  }
  return text;
}

std::vector<TMVRIntegrityFinding> Of(const TMVRIntegrityReport& report, Severity severity) {
  std::vector<TMVRIntegrityFinding> found;
  for (const auto& f : report.findings) {
    if (f.severity == severity) found.push_back(f);
  }
  return found;
}

// Trees of one to four levels, a truncated text key whose ties are settled
// by reading the records, descending and case-insensitive columns, NULLs
// and duplicates.
TEST_F(RecordIndexCheckTest, SoundIndexesPass) {
  Make(SampleRows(), {{"ById", {{"id"}}, 3},
                      {"ByName", {{"name"}}, 2},
                      {"ByNameIdDesc", {{"name"}, {"id", true}}, 3},
                      {"ByNameNoCase", {{"name", false, true}}, 20}});
  ASSERT_EQ(Tree("ByName").leaves.size(), 5u);
  const TMVRIntegrityReport report = Check();
  EXPECT_TRUE(report.findings.empty()) << Describe(report);
  EXPECT_EQ(report.leaked_pages, 0);
  EXPECT_EQ(report.owned_pages, report.used_pages);
}

TEST_F(RecordIndexCheckTest, AnEmptyTreeOfAnEmptyTablePasses) {
  Make({}, {{"ById", {{"id"}}, 3}});
  const TMVRIntegrityReport report = Check();
  EXPECT_TRUE(report.findings.empty()) << Describe(report);
}

class RecordIndexDamageTest : public RecordIndexCheckTest {
 public:
  void Patch(std::int64_t offset, const Bytes& bytes) { testing::Patch(path_, offset, bytes); }
  template <typename T>
  void PatchValue(std::int64_t offset, T value) {
    testing::PatchValue<T>(path_, offset, value);
  }
  void SetCount(std::int32_t page_no, std::uint16_t count) { PatchValue(PageData(page_no) + 14, count); }
  // Inner entry `index` of the root: its key (a marker and an int32) or its child.
  void SetSeparator(const StoredTree& tree, std::int32_t index, std::int32_t id) {
    PatchValue(EntryAt(tree, tree.root, index, false) + 1, id);
  }
  void SetChild(const StoredTree& tree, std::int32_t index, std::int32_t page_no) {
    PatchValue(EntryAt(tree, tree.root, index, false) + tree.key_size, page_no);
  }
  // Appends a copy of leaf entry `from` to the leaf, with another record
  // slot when `slot` is not negative.
  void AppendEntry(const StoredTree& tree, std::int32_t leaf, std::int32_t from, std::int32_t slot) {
    const std::size_t size = static_cast<std::size_t>(tree.key_size + kRecordIDSize);
    Bytes entry = Read(EntryAt(tree, leaf, from, true), size);
    if (slot >= 0) StoreLE<std::uint16_t>(entry.data() + tree.key_size + 4, static_cast<std::uint16_t>(slot));
    Patch(EntryAt(tree, leaf, 3, true), entry);
    SetCount(leaf, 4);
  }
};

struct DamageCase {
  const char* name;
  // Changes the bytes of the sound tree "ById": root R over leaves L0
  // (ids 1, 2, 3), L1 (4, 5, 6) and L2 (7, 8, 9).
  std::function<void(RecordIndexDamageTest& test, const StoredTree& tree)> damage;
  std::function<std::int64_t(const StoredTree& tree)> page;  // where the one damage is found
  std::int32_t code;
};

const std::vector<DamageCase>& DamageCases() {
  using T = RecordIndexDamageTest;
  auto leaf = [](int n) { return [n](const StoredTree& tree) -> std::int64_t { return tree.leaves[n]; }; };
  auto root = [](const StoredTree& tree) -> std::int64_t { return tree.root; };
  static const std::vector<DamageCase> cases = {
      {"a record without an entry", [](T& t, const StoredTree& tree) { t.SetCount(tree.leaves[2], 2); },
       [](const StoredTree&) -> std::int64_t { return -1; }, pe::kIndexEntryMissing},
      {"an entry naming a record the table does not hold",
       [](T& t, const StoredTree& tree) { t.AppendEntry(tree, tree.leaves[2], 2, 200); }, leaf(2),
       pe::kIndexEntryExtra},
      {"a second entry of one record",
       [](T& t, const StoredTree& tree) { t.AppendEntry(tree, tree.leaves[2], 2, -1); }, leaf(2),
       pe::kIndexEntryExtra},
      // Key 6 for the record of id 5 still sorts before the entry of id 6.
      {"an entry holding another key than its record gives",
       [](T& t, const StoredTree& tree) {
         t.PatchValue<std::int32_t>(t.EntryAt(tree, tree.leaves[1], 1, true) + 1, 6);
       },
       leaf(1), pe::kIndexEntryKeyWrong},
      {"two leaf entries swapped",
       [](T& t, const StoredTree& tree) {
         const std::size_t size = static_cast<std::size_t>(tree.key_size + kRecordIDSize);
         const Bytes first = t.Read(t.EntryAt(tree, tree.leaves[1], 0, true), size);
         const Bytes second = t.Read(t.EntryAt(tree, tree.leaves[1], 1, true), size);
         t.Patch(t.EntryAt(tree, tree.leaves[1], 0, true), second);
         t.Patch(t.EntryAt(tree, tree.leaves[1], 1, true), first);
       },
       leaf(1), pe::kIndexKeysOutOfOrder},
      {"a left neighbour link that skips a page",
       [](T& t, const StoredTree& tree) { t.PatchValue<std::int32_t>(t.PageData(tree.leaves[2]) + 2, -1); },
       leaf(2), pe::kIndexPageMalformed},
      {"a right neighbour link at the end of a level",
       [](T& t, const StoredTree& tree) {
         t.PatchValue<std::int32_t>(t.PageData(tree.leaves[2]) + 6, tree.leaves[0]);
       },
       leaf(2), pe::kIndexPageMalformed},
      {"a separator above the first key of its child",
       [](T& t, const StoredTree& tree) { t.SetSeparator(tree, 2, 8); }, root, pe::kIndexKeysOutOfOrder},
      {"a separator below the last key of the child before",
       [](T& t, const StoredTree& tree) { t.SetSeparator(tree, 2, 5); }, root, pe::kIndexKeysOutOfOrder},
      {"a leaf reached twice", [](T& t, const StoredTree& tree) { t.SetChild(tree, 2, tree.leaves[1]); },
       leaf(1), pe::kIndexPageRevisited},
      {"a child naming the root (a cycle)",
       [](T& t, const StoredTree& tree) { t.SetChild(tree, 1, tree.root); }, root, pe::kIndexPageRevisited},
      {"a key size that disagrees with the definition",
       [](T& t, const StoredTree& tree) { t.PatchValue<std::uint16_t>(t.PageData(tree.leaves[0]) + 12, 6); },
       leaf(0), pe::kIndexPageMalformed},
      {"an empty page below the root", [](T& t, const StoredTree& tree) { t.SetCount(tree.leaves[2], 0); },
       leaf(2), pe::kIndexPageMalformed},
  };
  return cases;
}

TEST_F(RecordIndexDamageTest, EachDamageIsOneFindingWithItsCode) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    MakeById();
    const StoredTree tree = Tree("ById");
    ASSERT_EQ(tree.leaves.size(), 3u);
    ASSERT_TRUE(Check().findings.empty());
    c.damage(*this, tree);
    const TMVRIntegrityReport report = Check();
    const std::vector<TMVRIntegrityFinding> damage = Of(report, Severity::kDamage);
    ASSERT_EQ(damage.size(), 1u) << Describe(report);
    EXPECT_EQ(damage[0].code, c.code) << Describe(report);
    EXPECT_EQ(damage[0].page_no, c.page(tree)) << Describe(report);
    EXPECT_EQ(damage[0].structure, "table 't' index 'ById'");
    EXPECT_TRUE(Of(report, Severity::kWarning).empty() || c.code == pe::kIndexPageRevisited)
        << Describe(report);  // only the page a revisit hides is leaked
  }
}

// Equal names, so the record ID alone orders the two entries: swapping them
// is damage even though the key has a text part.
TEST_F(RecordIndexDamageTest, DisorderOutsideTheTextPartsIsDamage) {
  Make(SampleRows(), {{"ByNameId", {{"name"}, {"id"}}, 20}});
  const StoredTree tree = Tree("ByNameId");
  ASSERT_EQ(tree.leaves.size(), 1u);
  const std::size_t size = static_cast<std::size_t>(tree.key_size + kRecordIDSize);
  // In name order: NULL, "abc...0", "abc...1", "apple", "Apple", "fig", "kiwi", "pear" (1), "pear" (7).
  const Bytes seventh = Read(EntryAt(tree, tree.leaves[0], 7, true), size);
  const Bytes eighth = Read(EntryAt(tree, tree.leaves[0], 8, true), size);
  ASSERT_EQ(LoadLE<std::int32_t>(seventh.data() + 24), 1);
  Patch(EntryAt(tree, tree.leaves[0], 7, true), eighth);
  Patch(EntryAt(tree, tree.leaves[0], 8, true), seventh);
  const TMVRIntegrityReport report = Check();
  const std::vector<TMVRIntegrityFinding> damage = Of(report, Severity::kDamage);
  ASSERT_EQ(damage.size(), 1u) << Describe(report);
  EXPECT_EQ(damage[0].code, pe::kIndexKeysOutOfOrder);
  EXPECT_TRUE(Of(report, Severity::kWarning).empty()) << Describe(report);
}

// Trees written in the order of another collation: a warning for the
// index, no damage; checked in that collation they are sound.
TEST_F(RecordIndexCheckTest, AnotherTextOrderIsOneWarning) {
  struct Case {
    const char* locale;
    std::vector<Row> rows;
  };
  const Case cases[] = {
      {"da", {{1, "aa"}, {2, "b"}, {3, "z"}, {4, "ab"}, {5, "c"}}},                  // "aa" after "z"
      {"en-US-u-kf-upper", {{1, "apple"}, {2, "Apple"}, {3, "pear"}, {4, "Pear"}}},  // upper case first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    testing::IndexSpec by_name{"ByName", {{"name"}, {"id"}}, 2};
    by_name.locale = c.locale;
    Make(c.rows, {by_name, {"ById", {{"id"}}, 2}});
    TMVRIntegrityReport report = Check();
    EXPECT_FALSE(report.Damaged()) << Describe(report);
    const std::vector<TMVRIntegrityFinding> warnings = Of(report, Severity::kWarning);
    ASSERT_EQ(warnings.size(), 1u) << Describe(report);
    EXPECT_EQ(warnings[0].code, pe::kIndexCollationDiffers);
    EXPECT_EQ(warnings[0].structure, "table 't' index 'ByName'");
    report = Check(c.locale);
    EXPECT_TRUE(report.findings.empty()) << Describe(report);
  }
}

// A tree whose entries tie on the 20 characters kept: the order is settled
// by the records, so two entries swapped there are found.
TEST_F(RecordIndexDamageTest, TruncatedTiesAreResolvedThroughTheRecords) {
  Make(SampleRows(), {{"ByName", {{"name"}}, 20}});
  const StoredTree tree = Tree("ByName");
  const std::size_t size = static_cast<std::size_t>(tree.key_size + kRecordIDSize);
  // NULL, then "abc...0" (id 6), "abc...1" (id 4).
  const Bytes first = Read(EntryAt(tree, tree.leaves[0], 1, true), size);
  const Bytes second = Read(EntryAt(tree, tree.leaves[0], 2, true), size);
  ASSERT_TRUE(std::equal(first.begin(), first.begin() + tree.key_size, second.begin()))
      << "the two stored keys are the same";
  Patch(EntryAt(tree, tree.leaves[0], 1, true), second);
  Patch(EntryAt(tree, tree.leaves[0], 2, true), first);
  const TMVRIntegrityReport report = Check();
  // The hidden tails differ in a text part: another collation could order
  // them so.
  EXPECT_FALSE(report.Damaged()) << Describe(report);
  ASSERT_EQ(Of(report, Severity::kWarning).size(), 1u) << Describe(report);
  EXPECT_EQ(Of(report, Severity::kWarning)[0].code, pe::kIndexCollationDiffers);
}

// Definitions that give no tree to check: each is one finding of the index.
TEST_F(RecordIndexCheckTest, DefinitionsWithoutASoundTree) {
  using Root = testing::IndexSpec::Root;
  struct Case {
    const char* name;
    testing::IndexSpec index;
    std::int32_t code;
  };
  const Case cases[] = {
      {"no root page", {"Bad", {{"id"}}, 3, false}, 20123},
      {"a column naming no field", {"Bad", {{"nope"}}, 3, false}, 20043},
      {"the record page index as root",
       {"Bad", {{"id"}}, 3, false, "en-US", Root::kRecordPageIndex},
       pe::kPageOwnedTwice},
      {"a record page as root", {"Bad", {{"id"}}, 3, false, "en-US", Root::kRecordPage}, pe::kPageOwnedTwice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(SampleRows(), {c.index});
    const TMVRIntegrityReport report = Check();
    const std::vector<TMVRIntegrityFinding> damage = Of(report, Severity::kDamage);
    ASSERT_EQ(damage.size(), 1u) << Describe(report);
    EXPECT_EQ(damage[0].code, c.code) << Describe(report);
    EXPECT_EQ(damage[0].structure, "table 't' index 'Bad'");
  }
}

// Records that cannot be read (their page is no record page) are the
// table's damage: the index reports no entry as missing or extra for them.
TEST_F(RecordIndexDamageTest, UnreadableRecordsAreNotMatchedAgainstEntries) {
  MakeById();
  const StoredTree tree = Tree("ById");
  const std::int32_t record_page =
      LoadLE<std::int32_t>(Read(EntryAt(tree, tree.leaves[0], 0, true) + 5, 4).data());
  PatchValue<std::uint16_t>(testing::PageOffset(record_page, page_size_) + 8, kPageTypeEmpty);
  const TMVRIntegrityReport report = Check();
  EXPECT_TRUE(report.Damaged());
  for (const auto& f : report.findings) EXPECT_NE(f.structure, "table 't' index 'ById'") << Describe(report);
}

}  // namespace
}  // namespace mvr
