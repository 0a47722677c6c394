// Writing tables with record indexes: every key type kept in order through
// inserts, updates and deletes, trees that grow and merge, key constraints,
// indexes added and dropped, and a failure inside the upkeep of the third
// index rolled back with the rest.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/common/project_errors.h"
#include "engine/core/code_page.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/integrity_checker.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/engine/disk/index_verify.h"
#include "tests/engine/disk/indexed_table_file.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;
using testing::ScratchDir;
using testing::VerifyAllIndexes;
using Bytes = std::vector<std::uint8_t>;

// The verifying helpers default to session 0 as well, so a check reads in the same session that
// made the changes. The other sessions, 1 and 2, appear in the temporary index test.
constexpr std::int32_t kSession = 0;

// One key column of an index. The brace lists below fill it by position, so {"Text", true} is
// descending and {"Text", false, true} is ascending without regard to case.
struct Column {
  std::string field;
  bool descending = false;
  bool case_insensitive = false;
};

// The definition lives in `indexes`, and the returned reference is good only as long as that
// collection. No object ID is set here, so tests ask the table's own definitions for it once the
// index exists.
TMVRIndexDef& AddIndexDef(TMVRIndexDefs& indexes, const std::string& name, const std::vector<Column>& columns,
                          bool unique = false, bool primary = false) {
  TMVRIndexDef& def = indexes.InternalAddCreated();
  def.SetName(name);
  def.Unique = unique;
  def.Primary = primary;
  def.SetColumnCount(static_cast<std::int32_t>(columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    TMVRIndexColumn& column = def.Columns(static_cast<std::int32_t>(i));
    column.FieldName = columns[i].field;
    column.Descending = columns[i].descending;
    column.CaseInsensitive = columns[i].case_insensitive;
  }
  return def;
}

// Findings are reported as non-fatal failures, so one run shows all of them. Leaked pages are
// counted apart from the findings; that count catches tree pages which a merge or a drop gave up
// without returning them.
void ExpectSound(DatabaseCatalog& catalog) {
  TMVRIntegrityChecker checker(catalog.PageManager());
  const TMVRIntegrityReport report = checker.Check();
  for (const auto& finding : report.findings) ADD_FAILURE() << finding.structure << ": " << finding.text;
  EXPECT_EQ(report.leaked_pages, 0);
}

// Field values written raw into a record buffer.
class RecordWriter {
 public:
  // Holds references to the table and the buffer, so both must outlive the writer. It changes the
  // buffer alone: nothing reaches the table before InsertRecord or UpdateRecord is called with it.
  RecordWriter(TMVRDiskTable& table, Bytes& record) : table_(table), record_(record) {}
  // Copies the value's own bytes, so T must have the width of the field. That is why callers cast:
  // a plain int given to a two-byte field would be cut to its first two bytes in memory.
  template <typename T>
  RecordWriter& Value(const std::string& field, T value) {
    return Raw(field, &value, sizeof(T));
  }
  // The text needs no terminator or padding of its own, as Raw clears the field before it copies.
  RecordWriter& Text(const std::string& field, const std::string& text) {
    return Raw(field, text.data(), text.size());
  }
  // Widens each character to a two-byte unit, low byte first: "ab" becomes 61 00 62 00. This holds
  // for ASCII input, where the high byte is zero.
  RecordWriter& Wide(const std::string& field, const std::string& ascii) {
    Bytes units;
    for (char c : ascii) {
      units.push_back(static_cast<std::uint8_t>(c));
      units.push_back(0);
    }
    return Raw(field, units.data(), units.size());
  }
  // Raw clears the null flag again, so the last call for a field decides whether it is NULL.
  RecordWriter& Null(const std::string& field) {
    TMVRBaseFieldManager::SetNull(record_, FieldNo(field), true);
    return *this;
  }

 private:
  // Names are compared byte for byte, which keeps apart the two GBK names that a case folding
  // would join. An unknown name records a failure and falls back to field 0, so the test runs on
  // but is already marked as failed.
  std::int32_t FieldNo(const std::string& field) {
    const auto& defs = table_.FieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
      if (defs.Field(i).Name() == field) return i;
    }
    ADD_FAILURE() << "no field " << field;
    return 0;
  }
  RecordWriter& Raw(const std::string& field, const void* bytes, std::size_t size) {
    const std::int32_t no = FieldNo(field);
    const TMVRFieldDef& def = table_.FieldDefs().Field(no);
    // The whole field is cleared first, because buffers are reused for updates: "abc" written over
    // "abcdefghij" would otherwise leave "defghij" behind it.
    std::memset(record_.data() + def.MemoryOffset, 0, static_cast<std::size_t>(def.MemoryDataSize));
    // An empty vector may hand over a null pointer, which memcpy must not get even for zero bytes.
    // The cleared field already is the empty value.
    if (size > 0) {
      std::memcpy(record_.data() + def.MemoryOffset, bytes,
                  std::min(size, static_cast<std::size_t>(def.MemoryDataSize)));
    }
    TMVRBaseFieldManager::SetNull(record_, no, false);
    return *this;
  }
  TMVRDiskTable& table_;
  Bytes& record_;
};

// Gives each test its own directory, file, catalog and table. A test first calls OpenCatalog and
// then fills table_ itself; Reopen works only for a table named "t".
class IndexedWriteTest : public ::testing::Test {
 protected:
  // A page size of 1024 instead of the default lets trees reach several levels with a few hundred
  // records.
  void OpenCatalog(std::uint16_t page_size = 4096) {
    file_ = dir_.File("indexed.mvr");
    DatabaseCreateOptions options;
    options.page_size = page_size;
    DatabaseCatalog::CreateDatabase(file_, TMVRPassword(), options);
    catalog_ = std::make_unique<DatabaseCatalog>(file_, TMVRPassword(), false);
  }
  // Drops what is held in memory, so that later checks see what was really stored in the file.
  // References and definition pointers taken from the old table are dead afterwards.
  void Reopen() {
    table_.reset();
    // Without this reset the assignment below would open the file a second time while the old
    // catalog still had it open. The table goes first because it works on the catalog.
    catalog_.reset();
    catalog_ = std::make_unique<DatabaseCatalog>(file_, TMVRPassword(), false);
    table_ = TMVRDiskTable::Open(*catalog_, "t", kSession);
  }

  // Members are destroyed in reverse order: the table, then its catalog, and the directory last,
  // when nothing holds the file open any more.
  ScratchDir dir_;
  std::string file_;
  std::unique_ptr<DatabaseCatalog> catalog_;
  std::unique_ptr<TMVRDiskTable> table_;
};

// ------------------------------------------------------------ key types

// Every key type, with NULLs, repeats, extremes, descending and
// case-insensitive columns and text long enough to be truncated, written in
// a scrambled order and then changed by updates and deletes.
TEST_F(IndexedWriteTest, EveryKeyTypeStaysInOrderThroughInsertsUpdatesAndDeletes) {
  OpenCatalog(1024);
  TMVRFieldDefs fields;
  fields.AddField("I32", 7);
  fields.AddField("I64", 8);
  fields.AddField("I16", 6);
  fields.AddField("U32", 11);
  fields.AddField("F64", 21);
  fields.AddField("F32", 20);
  fields.AddField("Day", 25);
  fields.AddField("Stamp", 27);
  fields.AddField("Flag", 23);
  fields.AddField("Id", 36);
  fields.AddField("Raw", 29, 30);
  fields.AddField("Text", 2, 30);
  fields.AddField("Short", 1, 6);
  fields.AddField("Wide", 4, 15);
  TMVRIndexDefs indexes;
  // The position in this list is the index name: X0 is I32, X10 is Text ascending and X15 is Wide
  // descending without case. A failure message names the index this way.
  const std::vector<std::vector<Column>> columns = {{{"I32"}},
                                                    {{"I64", true}},
                                                    {{"I16"}, {"U32", true}},
                                                    {{"F64"}},
                                                    {{"F32", true}},
                                                    {{"Day"}},
                                                    {{"Stamp"}},
                                                    {{"Flag"}, {"I32", true}},
                                                    {{"Id"}},
                                                    {{"Raw"}},
                                                    {{"Text"}},
                                                    {{"Text", true}},
                                                    {{"Text", false, true}},
                                                    {{"Short", false, true}, {"Text", true, true}},
                                                    {{"Wide"}},
                                                    {{"Wide", true, true}}};
  for (std::size_t i = 0; i < columns.size(); ++i) AddIndexDef(indexes, "X" + std::to_string(i), columns[i]);
  table_ = TMVRDiskTable::Create(*catalog_, "t", fields, TMVRConstraintDefs(), indexes, kSession);

  // Chosen around the 20 characters a key keeps. Three values begin with the same 20 lower-case
  // letters and tie in their stored prefix, one stops at 19, and the upper-case one ties only
  // where case is ignored. "zz-top" and "zz top" differ in punctuation alone.
  const std::vector<std::string> texts = {"",
                                          "abc",
                                          "ABC",
                                          "abcdefghijklmnopqrstuvwxyz0123",
                                          "abcdefghijklmnopqrstZZZZZZZZZZ",
                                          "abcdefghijklmnopqrst",
                                          "abcdefghijklmnopqrs",
                                          "ABCDEFGHIJKLMNOPQRSTuvwxyz0123",
                                          "zz-top",
                                          "zz top"};
  // With so few values, 400 records repeat each key many times, and the order of equal keys by
  // record ID gets tested too.
  const std::vector<std::int64_t> ints = {INT64_MIN, -1, 0, 1, INT64_MAX, 42, 42};
  // -0.0 and 0.0 are equal as numbers but differ in their bits, so a bytewise key order would set
  // them apart.
  const std::vector<double> floats = {-0.0, 0.0, -1.5, 1e300, -1e300, 3.25};
  // The fixed seed gives the same sequence of draws on each run.
  std::mt19937 random(7);
  // Writes all fourteen fields, so an update can move the record in each of the sixteen indexes.
  // `n` decides just whether the record gets NULLs.
  auto fill = [&](Bytes& record, std::int32_t n) {
    RecordWriter w(*table_, record);
    auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
    const std::int64_t i = ints[pick(ints.size())];
    // On insert this hits 37 of the 400 records: 0, 11, 22 and so on to 396. Updates pass n + 1,
    // so changes go both ways: record 0 loses its NULLs and record 21 gains them.
    if (n % 11 == 0) {
      w.Null("I32").Null("F64").Null("Text").Null("Wide").Null("Flag");
    } else {
      // A plain cast keeps the low 32 bits and would turn INT64_MIN into 0 and INT64_MAX into -1.
      // Mapping them by hand puts the 32-bit extremes into the index.
      w.Value("I32", static_cast<std::int32_t>(i == INT64_MIN ? INT32_MIN : i == INT64_MAX ? INT32_MAX : i));
      w.Value("F64", floats[pick(floats.size())]);
      w.Text("Text", texts[pick(texts.size())]);
      w.Wide("Wide", texts[pick(texts.size())].substr(0, 15));
      w.Value("Flag", static_cast<std::uint16_t>(pick(3)));
    }
    // The subtraction is unsigned and wraps for draws 0 and 1; the cast brings the result back to
    // the range -2 to 2.
    w.Value("I64", i).Value("I16", static_cast<std::int16_t>(pick(5) - 2));
    // About half the records hold the largest value, which would sort below 0 if the key were
    // compared as signed.
    w.Value("U32", static_cast<std::uint32_t>(pick(2) == 0 ? 0xFFFFFFFFu : pick(4)));
    w.Value("F32",
            static_cast<float>(floats[pick(floats.size())] > 1e38 ? 1e38 : floats[pick(floats.size())]));
    w.Value("Day", static_cast<std::int32_t>(730000 + pick(4)));
    // The two 32-bit halves are drawn apart from 0 to 2, which gives nine values, some differing
    // in the low half and some in the high half.
    w.Value("Stamp", static_cast<std::int64_t>(pick(3)) << 32 | static_cast<std::int64_t>(pick(3)));
    // The pieces add up to the 38 characters of a GUID in braces, with one digit that varies: nine
    // different values.
    w.Text("Id", "{0000000" + std::to_string(pick(9)) + "-0000-0000-0000-000000000000}");
    w.Text("Raw", texts[pick(texts.size())]);
    w.Text("Short", texts[pick(texts.size())].substr(0, 6));
  };
  std::vector<TMVRRecordID> ids;
  for (std::int32_t n = 0; n < 400; ++n) {
    Bytes record = table_->NewRecordBuffer();
    fill(record, n);
    ids.push_back(table_->InsertRecord(kSession, record));
  }
  VerifyAllIndexes(*table_);
  // Position 10 is X10, the plain Text index. Without this check the test could pass on trees of
  // one leaf and say nothing about splits.
  EXPECT_GT(table_->IndexManager().GetIndex(table_->IndexDefs().GetIndexDef(10).ObjectID()).Depth(kSession),
            1);

  // Updates 134 records under their old IDs. The deletes below use the same list, so the test also
  // relies on an update leaving the record's ID as it was.
  for (std::size_t n = 0; n < ids.size(); n += 3) {
    Bytes record = testing::RecordAt(*table_, ids[n]);
    fill(record, static_cast<std::int32_t>(n + 1));
    table_->UpdateRecord(kSession, ids[n], record);
  }
  VerifyAllIndexes(*table_);
  // Removes the odd positions, among them records updated just before, such as 3 and 9. Half of
  // the 400 remain.
  for (std::size_t n = 1; n < ids.size(); n += 2) table_->DeleteRecord(kSession, ids[n]);
  VerifyAllIndexes(*table_);
  Reopen();
  VerifyAllIndexes(*table_);
  ExpectSound(*catalog_);
}

// ------------------------------------------------------ growth and merges

TEST_F(IndexedWriteTest, TreesGrowSeveralLevelsAndMergeBackToOneLeaf) {
  OpenCatalog(1024);
  TMVRFieldDefs fields;
  fields.AddField("N", 7);
  fields.AddField("Name", 2, 30);
  TMVRIndexDefs indexes;
  AddIndexDef(indexes, "ByN", {{"N"}}, true);
  AddIndexDef(indexes, "ByName", {{"Name", true}, {"N"}});
  table_ = TMVRDiskTable::Create(*catalog_, "t", fields, TMVRConstraintDefs(), indexes, kSession);
  constexpr std::int32_t kCount = 3000;
  std::vector<TMVRRecordID> ids;
  // The literal in Name is itself 20 characters long, so the stored Name prefixes all tie and the
  // records have to settle the order: value 301 gives "customer-name-prefix1-301".
  for (std::int32_t n = 0; n < kCount; ++n) {
    Bytes record = table_->NewRecordBuffer();
    // 7919 has no common factor with 3000, so each value from 0 to 2999 comes up exactly once, in
    // scattered order: 0, 1919, 838 and so on. The unique index ByN depends on that.
    const std::int32_t value = (n * 7919) % kCount;
    // Names share their first 20 characters in runs of ten.
    RecordWriter(*table_, record)
        .Value("N", value)
        .Text("Name", "customer-name-prefix" + std::to_string(value % 300) + "-" + std::to_string(value));
    ids.push_back(table_->InsertRecord(kSession, record));
  }
  // The index manager is asked by object ID, not by position, so the name is first turned into a
  // position and then into the definition's ID.
  auto depth = [&](const char* name) {
    return table_->IndexManager()
        .GetIndex(table_->IndexDefs().GetIndexDef(table_->IndexDefs().IndexOfName(name)).ObjectID())
        .Depth(kSession);
  };
  // A depth of 1 is a single leaf. ByName has the wider key, so fewer entries fit in a page and
  // its tree must be deeper than that of ByN.
  EXPECT_GE(depth("ByN"), 2);
  EXPECT_GE(depth("ByName"), 3);
  VerifyAllIndexes(*table_);
  ExpectSound(*catalog_);

  // Deleting in shuffled order thins out leaves all over the tree, rather than emptying it from
  // one end.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(3));
  // Stops with five records left, few enough for one leaf in either index.
  for (std::size_t n = 0; n + 5 < ids.size(); ++n) {
    table_->DeleteRecord(kSession, ids[n]);
    // True at n = 0 and n = 1499, that is after the first and the 1500th delete. A check reads the
    // whole table through both indexes, so it is not done on each round.
    if (n % 1499 == 0) VerifyAllIndexes(*table_);
  }
  VerifyAllIndexes(*table_);
  EXPECT_EQ(depth("ByN"), 1);
  EXPECT_EQ(depth("ByName"), 1);
  ExpectSound(*catalog_);
}

// ------------------------------------------------------------ uniqueness

class KeyConstraintTest : public IndexedWriteTest {
 protected:
  // Three unique indexes, two of them tied to a constraint. The tests use the difference: a
  // violation is reported under the constraint's name where there is one, and otherwise under the
  // index's name.
  void SetUp() override {
    OpenCatalog();
    TMVRFieldDefs fields;
    fields.AddField("Id", 7);
    fields.AddField("Name", 2, 30);
    fields.AddField("Code", 2, 8);
    TMVRIndexDefs indexes;
    AddIndexDef(indexes, "PK_Id", {{"Id"}}, true, true);
    AddIndexDef(indexes, "U_Name", {{"Name"}}, true);
    AddIndexDef(indexes, "U_Code", {{"Code", false, true}}, true);  // no constraint names it
    TMVRConstraintDefs constraints;
    TMVRConstraintDefPrimary& primary = constraints.AddPrimary();
    primary.SetName("C_PK$Id");
    // A constraint finds its index by this name, so it must match the name given to AddIndexDef
    // above.
    primary.Object.Name = "PK_Id";
    TMVRConstraintDefUnique& unique = constraints.AddUnique();
    unique.SetName("C_Unique$Name");
    unique.Object.Name = "U_Name";
    table_ = TMVRDiskTable::Create(*catalog_, "t", fields, constraints, indexes, kSession);
  }
  Bytes Row(std::int32_t id, const std::string& name, const std::string& code) {
    Bytes record = table_->NewRecordBuffer();
    RecordWriter(*table_, record).Value("Id", id).Text("Name", name).Text("Code", code);
    return record;
  }
  TMVRRecordID Insert(std::int32_t id, const std::string& name, const std::string& code) {
    Bytes record = Row(id, name, code);
    return table_->InsertRecord(kSession, record);
  }

  // Gives back an empty text when nothing was thrown, so a search in it fails and the missing
  // exception shows up as a test failure.
  static std::string Message(const std::function<void()>& f) {
    try {
      f();
    } catch (const EMVRException& error) {
      return error.what();
    }
    return {};
  }
};

TEST_F(KeyConstraintTest, DuplicatesRefusedWithTheirCodesAndTheFileUnchanged) {
  const std::string shared = "abcdefghijklmnopqrst";  // the 20 characters a key keeps
  Insert(1, shared + "0123456789", "a");
  const TMVRRecordID second = Insert(2, shared + "9876543210", "b");  // same prefix: not a duplicate
  Insert(3, "short", "c");
  // Taken after the three accepted inserts; the refused inserts and updates that follow must leave
  // the file equal to this, byte for byte.
  const Bytes before = testing::ReadAll(file_);

  struct Case {
    const char* what;
    std::int32_t id;
    std::string name;
    std::string code;
    std::int32_t expected;
    const char* constraint;
  };
  // Each row collides in one key alone, so the reported name is sure: the first repeats ID 1 with
  // a new name and code, the others use the free ID 4. "A" collides with the stored "a" because
  // U_Code ignores case.
  const std::vector<Case> cases = {
      {"primary key", 1, "other", "d", 30319, "C_PK$Id"},
      {"full 30-character name", 4, shared + "0123456789", "d", 30320, "C_Unique$Name"},
      {"short name", 4, "short", "d", 30320, "C_Unique$Name"},
      {"unique index without constraint, other case", 4, "fresh", "A", 30320, "U_Code"},
  };
  for (const Case& c : cases) {
    Bytes record = Row(c.id, c.name, c.code);
    const std::string message = Message([&] { table_->InsertRecord(kSession, record); });
    EXPECT_NE(message.find(std::string("'") + c.constraint + "' violated. Duplicate found."),
              std::string::npos)
        << c.what << ": " << message;
    // The same insert is tried again for its code. The same refusal also shows that the first
    // attempt left nothing behind.
    EXPECT_EQ(NativeCodeOf([&] { table_->InsertRecord(kSession, record); }), c.expected) << c.what;
    EXPECT_EQ(testing::ReadAll(file_), before) << c.what;
  }
  // Updates: to another record's key refused, to its own key (or a new
  // one) accepted.
  Bytes record = Row(2, shared + "0123456789", "b");
  EXPECT_EQ(NativeCodeOf([&] { table_->UpdateRecord(kSession, second, record); }), 30320);
  record = Row(3, shared + "9876543210", "b");
  // ID 3 belongs to the record "short", while name and code are the record's own, so only the
  // primary key can refuse.
  EXPECT_EQ(NativeCodeOf([&] { table_->UpdateRecord(kSession, second, record); }), 30319);
  EXPECT_EQ(testing::ReadAll(file_), before);
  // "B" equals the record's own "b" in U_Code. The duplicate search finds that entry and must see
  // that it belongs to the record being updated.
  record = Row(2, shared + "9876543210", "B");
  EXPECT_NO_THROW(table_->UpdateRecord(kSession, second, record));
  record = Row(5, shared + "99", "e");
  EXPECT_NO_THROW(table_->UpdateRecord(kSession, second, record));
  EXPECT_EQ(table_->RecordManager().RecordCount(), 3);
  VerifyAllIndexes(*table_);
  ExpectSound(*catalog_);
}

// Values equal under the collation are duplicates even when an ignorable
// character (a soft hyphen, a control character) shifts what their stored
// 20-character prefixes hold, so that the prefixes order apart.
TEST_F(KeyConstraintTest, DuplicatesFoundWhenIgnorableCharactersShiftThePrefix) {
  const std::string x18(18, 'x');
  const std::string x20(20, 'x');
  const std::string shy = "\xAD";
  // `expected` is the native code, with 0 for an insert that must be accepted.
  struct Case {
    const char* what;
    std::string stored;
    std::string inserted;
    std::int32_t expected;
  };
  // In the first row both values compare as twenty x and "yz", but the new one is stored as a soft
  // hyphen and nineteen x. In the fifth, two hyphens and eighteen x fill the prefix, so the "y" is
  // missing from it, while the stored value fits whole with its "y".
  const std::vector<Case> cases = {
      {"soft hyphen in front of the new value", x20 + "yz", shy + x20 + "yz", 30320},
      {"soft hyphen in front of the stored value", shy + x20 + "yz", x20 + "yz", 30320},
      {"control character inside", x20 + "yz", "xx\x01" + x18 + "yz", 30320},
      {"ignorables fill the new prefix", x20 + "yz", std::string(8, '\xAD') + x20 + "yz", 30320},
      {"stored value shorter than the prefix", x18 + "y", shy + shy + x18 + "y", 30320},
      {"new value shorter than the prefix", shy + shy + x18 + "y", x18 + "y", 30320},
      {"shifted but different", x20 + "yz", shy + x20 + "yy", 0},
      {"shifted but longer", x20 + "yz", shy + x20 + "yzz", 0},
  };
  std::int32_t id = 0;
  for (const Case& c : cases) {
    // Starts each case from an empty table, so a refusal can come only from the value stored in
    // this case. `id` keeps counting, which rules out a clash in the primary key.
    table_->EmptyTable(kSession);
    Insert(++id, c.stored, "a");
    Bytes record = Row(++id, c.inserted, "b");
    EXPECT_EQ(NativeCodeOf([&] { table_->InsertRecord(kSession, record); }), c.expected) << c.what;
    // The same test on an update of another record to that value.
    if (c.expected == 0) continue;
    const TMVRRecordID other = Insert(++id, "other", "c");
    record = Row(id, c.inserted, "c");
    EXPECT_EQ(NativeCodeOf([&] { table_->UpdateRecord(kSession, other, record); }), c.expected) << c.what;
  }
  // The table now holds the two values of the last case, whose prefixes are shifted against each
  // other; the index must still order them by the full text.
  VerifyAllIndexes(*table_);
}

// The index of a key constraint stays: dropping it would leave the
// constraint unenforced. A unique index that no constraint names goes.
TEST_F(KeyConstraintTest, IndexOfAKeyConstraintIsNotDropped) {
  Insert(1, "one", "a");
  const Bytes before = testing::ReadAll(file_);
  for (const char* index : {"PK_Id", "U_Name"}) {
    const std::string constraint = std::string(index) == "PK_Id" ? "C_PK$Id" : "C_Unique$Name";
    EXPECT_EQ(NativeCodeOf([&] { table_->DropIndex(kSession, index); }),
              project_errors::kIndexUsedByConstraint)
        << index;
    EXPECT_NE(Message([&] { table_->DropIndex(kSession, index); }).find("'" + constraint + "'"),
              std::string::npos)
        << index;
    // Compared after two refused drops of the same index, one for the code and one for the
    // message.
    EXPECT_EQ(testing::ReadAll(file_), before) << index;
  }
  Reopen();
  EXPECT_EQ(table_->IndexDefs().Count(), 3);
  // The constraints now come from the saved metadata and must still refuse, each with its own
  // code.
  EXPECT_EQ(NativeCodeOf([&] { Insert(1, "two", "b"); }), 30319);
  EXPECT_EQ(NativeCodeOf([&] { Insert(2, "one", "b"); }), 30320);
  table_->DropIndex(kSession, "U_Code");
  Reopen();
  EXPECT_EQ(table_->IndexDefs().Count(), 2);
  VerifyAllIndexes(*table_);
  ExpectSound(*catalog_);
}

// A unique index whose leading column is truncated: NULLs and values shorter
// than the prefix go on to the next column; full prefixes are settled by
// the records.
TEST_F(IndexedWriteTest, UniqueTruncatedLeadingColumnFollowsTheSearchRule) {
  OpenCatalog();
  TMVRFieldDefs fields;
  fields.AddField("Text", 2, 30);
  fields.AddField("N", 7);
  TMVRIndexDefs indexes;
  AddIndexDef(indexes, "U", {{"Text"}, {"N"}}, true);
  table_ = TMVRDiskTable::Create(*catalog_, "t", fields, TMVRConstraintDefs(), indexes, kSession);
  const std::string prefix = "abcdefghijklmnopqrst";
  // A null pointer stands for NULL in Text, which is not the same as an empty string.
  auto row = [&](const char* text, std::int32_t n) {
    Bytes record = table_->NewRecordBuffer();
    RecordWriter w(*table_, record);
    if (text == nullptr) {
      w.Null("Text");
    } else {
      w.Text("Text", text);
    }
    w.Value("N", n);
    return record;
  };
  const std::string long_a = prefix + "AAAAAAAAAA";
  const std::string long_b = prefix + "BBBBBBBBBB";
  struct Case {
    const char* text;
    std::int32_t n;
    std::int32_t code;
  };
  // The order matters, as each refused row repeats one accepted above it. NULL with 1 is refused
  // the second time, so NULLs count as equal here. long_a with 1 is accepted although its first 20
  // characters and N match the row of the bare prefix: the full texts differ.
  const std::vector<Case> cases = {
      {nullptr, 1, 0},
      {nullptr, 2, 0},
      {nullptr, 1, 30320},
      {"abc", 1, 0},
      {"abc", 2, 0},
      {"abc", 2, 30320},
      {prefix.c_str(), 1, 0},
      {prefix.c_str(), 1, 30320},
      {long_a.c_str(), 1, 0},
      {long_b.c_str(), 1, 0},
      {long_a.c_str(), 2, 0},
      {long_b.c_str(), 1, 30320},
      {long_a.c_str(), 2, 30320},
  };
  for (const Case& c : cases) {
    Bytes record = row(c.text, c.n);
    EXPECT_EQ(NativeCodeOf([&] { table_->InsertRecord(kSession, record); }), c.code)
        << (c.text ? c.text : "NULL") << ", " << c.n;
  }
  // The number of rows above that expect code 0.
  EXPECT_EQ(table_->RecordManager().RecordCount(), 8);
  VerifyAllIndexes(*table_);
}

// A CP936 table whose two GBK field names the ISO-8859-1 folding would
// take for one: it is made, and its index keys the field its column names.
TEST_F(IndexedWriteTest, GbkFieldNamesStayApartUnderTheirCodePage) {
  OpenCatalog();
  const TMVRCodePage& gbk = TMVRCodePage::ForName("CP936");
  // Read as ISO-8859-1 the first bytes C4 and E4 are the upper and lower case of one letter, and
  // the second bytes are the same, so the names become equal once case is ignored.
  const std::string ni = "\xC4\xE3";     // 你
  const std::string other = "\xE4\xE3";  // 浜
  TMVRFieldDefs fields;
  fields.AddField(ni, 7);
  fields.AddField(other, 7);
  TMVRIndexDefs indexes;
  AddIndexDef(indexes, "ByOther", {{other}}, true);
  // Under the default code page the two names clash and the table is refused.
  EXPECT_EQ(NativeCodeOf([&] {
              TMVRDiskTable::Create(*catalog_, "latin", fields, TMVRConstraintDefs(), indexes, kSession);
            }),
            10424);
  // Set on both collections, because the index definition holds a field name too and has to match
  // it under the same rules.
  fields.SetNameCodePage(&gbk);
  indexes.SetNameCodePage(&gbk);
  table_ = TMVRDiskTable::Create(*catalog_, "t", fields, TMVRConstraintDefs(), indexes, kSession);
  Reopen();
  table_->SetNameCodePage(gbk);
  // Both records hold 5 in the first field and differ in the second. Had the unique index keyed
  // the wrong field, the second insert would be refused as a duplicate.
  for (std::int32_t n : {1, 2}) {
    Bytes record = table_->NewRecordBuffer();
    RecordWriter(*table_, record).Value(ni, 5).Value(other, n);
    EXPECT_EQ(NativeCodeOf([&] { table_->InsertRecord(kSession, record); }), 0) << n;
  }
  EXPECT_EQ(table_->FieldDefs().IndexOfName(other), 1);
  VerifyAllIndexes(*table_);
}

// ---------------------------------------------------- adding and dropping

TEST_F(IndexedWriteTest, IndexesAddedFilledFromTheRecordsAndDroppedWithTheirPages) {
  OpenCatalog(1024);
  TMVRFieldDefs fields;
  fields.AddField("N", 7);
  fields.AddField("Name", 2, 30);
  table_ = TMVRDiskTable::Create(*catalog_, "t", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
  // N takes each value from 0 to 249 twice, which a unique index must refuse. 37 has no common
  // factor with 500, so the names are all different.
  for (std::int32_t n = 0; n < 500; ++n) {
    Bytes record = table_->NewRecordBuffer();
    RecordWriter(*table_, record).Value("N", n % 250).Text("Name", "name-" + std::to_string(n * 37 % 500));
    table_->InsertRecord(kSession, record);
  }
  TMVRIndexDefs defs;
  table_->AddIndex(kSession, AddIndexDef(defs, "ByName", {{"Name", true}}));
  const Bytes before_unique = testing::ReadAll(file_);
  // N repeats: a unique index cannot be built, and nothing of it stays.
  EXPECT_EQ(NativeCodeOf([&] { table_->AddIndex(kSession, AddIndexDef(defs, "ByN", {{"N"}}, true)); }),
            30320);
  EXPECT_EQ(testing::ReadAll(file_), before_unique);
  EXPECT_EQ(table_->IndexDefs().Count(), 1);
  // The name decides, even though the new definition has another column.
  EXPECT_EQ(NativeCodeOf([&] { table_->AddIndex(kSession, AddIndexDef(defs, "ByName", {{"N"}})); }),
            project_errors::kIndexNameTaken);
  EXPECT_EQ(NativeCodeOf([&] { table_->AddIndex(kSession, AddIndexDef(defs, "ByX", {{"X"}})); }), 20043);
  // The same name works now without the unique flag, so the refused attempt did not leave the name
  // taken.
  table_->AddIndex(kSession, AddIndexDef(defs, "ByN", {{"N"}}));
  Reopen();
  ASSERT_EQ(table_->IndexDefs().Count(), 2);
  VerifyAllIndexes(*table_);
  ExpectSound(*catalog_);

  table_->DropIndex(kSession, "ByName");
  EXPECT_EQ(NativeCodeOf([&] { table_->DropIndex(kSession, "ByName"); }), 20018);
  Reopen();
  ASSERT_EQ(table_->IndexDefs().Count(), 1);
  EXPECT_EQ(table_->IndexDefs().GetIndexDef(0).Name(), "ByN");
  VerifyAllIndexes(*table_);
  ExpectSound(*catalog_);  // the dropped tree's pages are free again

  // The index definition outlives the records: it is verified once with no entries and again after
  // an insert into the emptied tree.
  table_->EmptyTable(kSession);
  VerifyAllIndexes(*table_);
  Bytes record = table_->NewRecordBuffer();
  RecordWriter(*table_, record).Value("N", 1).Text("Name", "again");
  table_->InsertRecord(kSession, record);
  VerifyAllIndexes(*table_);
  ExpectSound(*catalog_);
}

// -------------------------------------------------------------- rollback

// A commit frees the pages the session gave up one by one, each free on disk
// at once. The extent map is damaged: dropping an index (whose tree pages
// the commit frees) must fail before the first free, not after it, so that
// the file stays as it was and the index stays whole.
TEST_F(IndexedWriteTest, DamagedMapsRefuseTheCommitOfADropBeforeAnyPageIsFreed) {
  OpenCatalog(1024);
  TMVRFieldDefs fields;
  fields.AddField("N", 7);
  fields.AddField("Name", 2, 30);
  table_ = TMVRDiskTable::Create(*catalog_, "t", fields, TMVRConstraintDefs(), TMVRIndexDefs(), kSession);
  for (std::int32_t n = 0; n < 300; ++n) {
    Bytes record = table_->NewRecordBuffer();
    RecordWriter(*table_, record).Value("N", n).Text("Name", "name-" + std::to_string(n * 37 % 300));
    table_->InsertRecord(kSession, record);
  }
  TMVRIndexDefs defs;
  table_->AddIndex(kSession, AddIndexDef(defs, "ByName", {{"Name"}}));
  // The offset and page size are copied out now, since this reference dies with the catalog a few
  // lines down.
  const TMVRDiskPageManager& pages = catalog_->PageManager();
  const std::int64_t first = pages.FirstPageOffset();
  const std::size_t page_size = pages.PageSize();
  // The file is closed before it is changed from outside, so no page held in memory can hide the
  // damage or overwrite it.
  table_.reset();
  catalog_.reset();

  // The first extent map page gets the type of no page.
  Bytes damaged = testing::ReadAll(file_);
  // Zero can mean "not found" because the pages start behind the header area, so no page lies at
  // offset 0. The assertion below then stops the test before the header is touched.
  std::size_t eam = 0;
  for (std::size_t at = static_cast<std::size_t>(first); at + page_size <= damaged.size(); at += page_size) {
    if (page_header::Type(damaged.data() + at) == kPageTypeEam) {
      eam = at;
      break;
    }
  }
  ASSERT_NE(eam, 0u);
  page_header::SetType(damaged.data() + eam, 0x4539);
  testing::WriteAll(file_, damaged);

  Reopen();
  EXPECT_EQ(NativeCodeOf([&] { table_->DropIndex(kSession, "ByName"); }), 30428);
  // Compared with the damaged bytes, the state the drop started from: a single freed page would
  // show here.
  EXPECT_EQ(testing::ReadAll(file_), damaged);
  // Checks the definitions held in memory; after Reopen the same check is made on those read from
  // the file.
  ASSERT_EQ(table_->IndexDefs().Count(), 1);
  Reopen();
  ASSERT_EQ(table_->IndexDefs().Count(), 1);
  testing::VerifyIndex(*table_, "ByName");
}

// The third of three indexes names a record page as its root: its upkeep
// fails after the first two trees were changed in the session. The
// rollback takes every page back: the file is as it was, and the two
// intact trees still hold exactly the old records.
TEST_F(IndexedWriteTest, FailureInTheThirdIndexLeavesNoHalfMaintainedIndex) {
  OpenCatalog();
  TMVRFieldDefs fields;
  fields.AddField("A", 7);
  fields.AddField("B", 7);
  // The records go in before the indexes exist, so the fill does not meet the broken one. The
  // first two trees get three entries per page, so 40 records make them several levels deep.
  testing::AddIndexedTable(*catalog_, "t", fields,
                           [](TMVRDiskTable& table) {
                             for (std::int32_t n = 0; n < 40; ++n) {
                               Bytes record = table.NewRecordBuffer();
                               RecordWriter(table, record).Value("A", n).Value("B", -n);
                               table.InsertRecord(kSession, record);
                             }
                           },
                           {{"ByA", {{"A"}}},
                            {"ByB", {{"B", true}}},
                            {"Broken", {{"A"}}, 3, false, "en-US", testing::IndexSpec::Root::kRecordPage}});
  table_ = TMVRDiskTable::Open(*catalog_, "t", kSession);
  const Bytes before = testing::ReadAll(file_);
  const std::vector<TMVRRecordID> natural = testing::NaturalIds(*table_);

  Bytes record = table_->NewRecordBuffer();
  RecordWriter(*table_, record).Value("A", 100).Value("B", 100);
  // The tree refuses the page (30980), or the page layer its type (20153)
  // once the page is known to it.
  auto refused = [](std::int32_t code) {
    return code == project_errors::kIndexPageMalformed || code == 20153;
  };
  // Insert, delete and update are tried in turn on the same open table, so each also shows that
  // the rollback before it left the table usable.
  EXPECT_PRED1(refused, NativeCodeOf([&] { table_->InsertRecord(kSession, record); }));
  EXPECT_PRED1(refused, NativeCodeOf([&] { table_->DeleteRecord(kSession, natural[5]); }));
  Bytes changed = testing::RecordAt(*table_, natural[6]);
  // Changes A alone, so the keys of ByA and of the broken index move while the key in ByB stays
  // the same.
  RecordWriter(*table_, changed).Value("A", 1000);
  EXPECT_PRED1(refused, NativeCodeOf([&] { table_->UpdateRecord(kSession, natural[6], changed); }));

  EXPECT_EQ(testing::ReadAll(file_), before);
  EXPECT_EQ(table_->RecordManager().RecordCount(), 40);
  // The sound trees are verified by name; VerifyAllIndexes would also try to walk the third one,
  // whose root is no tree page.
  testing::VerifyIndex(*table_, "ByA");
  testing::VerifyIndex(*table_, "ByB");
  Reopen();
  testing::VerifyIndex(*table_, "ByA");
  testing::VerifyIndex(*table_, "ByB");
}

// ---------------------------------------------------- temporary indexes

TEST_F(IndexedWriteTest, TemporaryIndexesServeOneSessionAndAreNeverSaved) {
  OpenCatalog(1024);
  TMVRFieldDefs fields;
  fields.AddField("N", 7);
  fields.AddField("Name", 2, 30);
  TMVRIndexDefs indexes;
  AddIndexDef(indexes, "ByN", {{"N"}});
  table_ = TMVRDiskTable::Create(*catalog_, "t", fields, TMVRConstraintDefs(), indexes, kSession);
  std::vector<TMVRRecordID> ids;
  for (std::int32_t n = 0; n < 300; ++n) {
    Bytes record = table_->NewRecordBuffer();
    // Forty different names, upper case for even numbers and mixed case for odd ones, so an order
    // that ignores case differs from one that respects it.
    RecordWriter(*table_, record)
        .Value("N", n % 7)
        .Text("Name", (n % 2 ? "Name " : "NAME ") + std::to_string(n % 40));
    ids.push_back(table_->InsertRecord(kSession, record));
  }
  // Field, direction and case lists run in parallel. "n" finds the field N, so the match ignores
  // the case of field names, and the stored index's own ID comes back.
  bool created = false;
  EXPECT_EQ(table_->FindOrCreateIndex(kSession, {"n"}, {"ASC"}, {"CASE"}, created),
            table_->IndexDefs().GetIndexDef(0).ObjectID());
  EXPECT_FALSE(created) << "the stored index serves";
  const std::int32_t id =
      table_->FindOrCreateIndex(kSession, {"Name", "N"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"}, created);
  EXPECT_TRUE(created);
  // The pointer belongs to the table's definitions and is used until the last check before Reopen,
  // so the index must keep its definition when it is rebuilt.
  const auto* temporary = static_cast<const TMVRIndexDef*>(table_->IndexDefs().FindByID(id));
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary);
  EXPECT_TRUE(std::regex_match(
      temporary->Name(),
      std::regex("TEMPORARY_INDEX_\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
      << temporary->Name();
  EXPECT_TRUE(temporary->Columns(0).Descending && temporary->Columns(0).CaseInsensitive);
  // The tree lives in the table's temporary page manager, and it must have grown beyond a single
  // page there.
  EXPECT_GT(table_->TemporaryPageManager().StoredPageCount(), 1u);
  testing::VerifyIndex(*table_, temporary->Name());
  EXPECT_EQ(table_->FindOrCreateIndex(kSession, {"Name", "N"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"}, created),
            id);
  EXPECT_FALSE(created);
  const std::int32_t other =
      table_->FindOrCreateIndex(1, {"Name", "N"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"}, created);
  EXPECT_TRUE(created) << "another session gets its own";
  EXPECT_NE(other, id);
  TMVRBaseIndexManager& manager = table_->IndexManager();
  // Asking for the first column alone is enough to match: an index on Name and N also orders by
  // Name.
  EXPECT_TRUE(manager.IndexExistsForFields({"Name"}, {"DESC"}, {"NO_CASE"}, kSession));
  EXPECT_FALSE(manager.IndexExistsForFields({"Name"}, {"DESC"}, {"NO_CASE"}, 2)) << "another session's";
  EXPECT_FALSE(manager.IndexExistsForFields({"Name"}, {"ASC"}, {"CASE"}, kSession));
  // An empty direction list and an empty case list are refused with different codes, so neither
  // falls back to a default.
  EXPECT_EQ(NativeCodeOf([&] { table_->FindOrCreateIndex(kSession, {"N"}, {}, {"CASE"}, created); }), 10278);
  EXPECT_EQ(NativeCodeOf([&] { table_->FindOrCreateIndex(kSession, {"N"}, {"ASC"}, {}, created); }), 10279);

  // Writes keep them exact like the stored ones.
  for (std::size_t n = 0; n < ids.size(); n += 3) table_->DeleteRecord(kSession, ids[n]);
  Bytes record = table_->NewRecordBuffer();
  // "name 5" equals the stored "Name 5" in this index, so the new entry lands inside a run of
  // equal names and N = 99 puts it at the end of that run.
  RecordWriter(*table_, record).Value("N", 99).Text("Name", "name 5");
  table_->InsertRecord(kSession, record);
  VerifyAllIndexes(*table_);

  // Changes this table object did not make (another user's) leave the
  // temporary index stale: it is rebuilt before its next use.
  {
    // A second table object on the same catalog plays the other user: its insert does not pass
    // through table_, which holds the temporary index.
    auto writer = TMVRDiskTable::Open(*catalog_, "t", kSession);
    Bytes more = writer->NewRecordBuffer();
    RecordWriter(*writer, more).Value("N", 100).Text("Name", "zzz");
    writer->InsertRecord(kSession, more);
  }
  // Makes table_ take in the new state. The walk must then meet 202 records: 300 less 100 deleted,
  // plus one from each table object.
  table_->LoadState(kSession);
  EXPECT_EQ(testing::CursorWalk(*table_, id).size(), table_->RecordManager().RecordCount());
  testing::VerifyIndex(*table_, temporary->Name());

  Reopen();
  EXPECT_EQ(table_->IndexDefs().Count(), 1) << "temporary indexes are not saved";
  ExpectSound(*catalog_);
}

}  // namespace
}  // namespace mvr
