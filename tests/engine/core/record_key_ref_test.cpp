/*
 * Exercises how TMVRRecordKeyRef turns table records into index keys and orders them. A key is
 * built from a record by BuildKey, in which long text is cut to a prefix, or by BuildFullKey,
 * which keeps it whole; CompareKeys and CompareKeysShort then order the two kinds. When two cut
 * prefixes tie, CompareKeys can settle the order from the records themselves, through record ids
 * and a record store. The key object also remembers the record it last built a key from, so the
 * order of the BuildKey calls matters in the truncation tests.
 */
#include "engine/core/index/record_key_ref.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/types/extended_float.h"
#include "tests/engine/core/index_test_table.h"
#include "tests/engine/core/index_tree_builder.h"
#include "tests/engine/core/memory_page_store.h"

namespace mvr {
namespace {

using testing::ColumnSpec;
using testing::IndexTestTable;
using testing::NativeCodeOf;
using testing::Raw;
using testing::Text;
using testing::Wide;
using Bytes = std::vector<std::uint8_t>;

// Advanced type ids.
constexpr std::uint8_t kChar = 1, kString = 2, kWideString = 4, kShortInt = 5, kSmallInt = 6, kInteger = 7,
                       kLargeInt = 8, kByte = 9, kWord = 10, kCardinal = 11, kSingle = 20, kFloat = 21,
                       kExtended = 22, kLogical = 23, kCurrency = 24, kDate = 25, kTime = 26, kDateTime = 27,
                       kBytes = 29, kVarBytes = 30, kBlob = 31, kGuid = 36;

TEST(RecordKeyRefTest, PartsOffsetsAndTruncation) {
  // Columns are addressed as F0, F1 and so on, in the order listed here.
  IndexTestTable table({{kString, 10}, {kString, 30}, {kWideString, 10}, {kInteger, 0}});
  struct Case {
    const char* field;
    std::int32_t max_indexed;
    std::int32_t part_size;
    std::int32_t truncated;
  };
  const Case cases[] = {
      {"F0", 20, 12, 0},  // STRING(10): 11 buffer bytes + marker, whole
      {"F1", 20, 23, 2},  // STRING(30): 20 bytes + marker + 2 closing bytes
      {"F2", 20, 23, 2},  // WIDESTRING(10): 22 buffer bytes, truncated
      {"F3", 20, 5, 0},   // INTEGER
      {"F1", 31, 32, 0},  // a prefix as long as the buffer keeps it whole
  };
  for (const Case& c : cases) {
    // The last value caps the bytes of the column buffer that are kept. For F1 the buffer is 31
    // bytes: a cap of 20 gives 20 + 1 + 2 = 23, a cap of 31 cuts nothing and gives 31 + 1 = 32
    // without closing bytes.
    TMVRRecordKeyRef key(IndexTestTable::Index({{c.field, false, false, c.max_indexed}}), &table.manager);
    EXPECT_EQ(key.KeySize(), c.part_size) << c.field;
    EXPECT_EQ(key.KeyParts()[0].TruncatedBytes, c.truncated) << c.field;
    EXPECT_EQ(key.LeafDataSize(), 6);
  }
  // The INTEGER part takes a marker and 4 bytes, so the text part starts at offset 5 in both
  // layouts. Only the text differs in size: 23 bytes when cut under the default cap, 32 when
  // whole.
  TMVRRecordKeyRef two(IndexTestTable::Index({{"F3"}, {"F1"}}), &table.manager);
  EXPECT_EQ(two.KeyParts()[1].KeyOffset, 5);
  EXPECT_EQ(two.KeyParts()[1].FullKeyOffset, 5);
  EXPECT_EQ(two.KeyParts()[1].FieldNo, 1);
  EXPECT_EQ(two.KeySize(), 5 + 23);
  EXPECT_EQ(two.FullKeySize(), 5 + 32);
}

TEST(RecordKeyRefTest, BuildErrors) {
  IndexTestTable table({{kInteger, 0}, {kBlob, 0}});
  // A manager with no fields has its own code: asking it for F0 gives 20045, not the unknown-name
  // code 20043.
  TMVRBaseFieldManager no_fields;
  EXPECT_EQ(NativeCodeOf([&] { TMVRRecordKeyRef(IndexTestTable::Index({{"F0"}}), nullptr); }), 20044);
  EXPECT_EQ(NativeCodeOf([&] { TMVRRecordKeyRef(IndexTestTable::Index({{"F0"}}), &no_fields); }), 20045);
  EXPECT_EQ(NativeCodeOf([&] { TMVRRecordKeyRef(IndexTestTable::Index({{"NOPE"}}), &table.manager); }),
            20043);
  // A BLOB column is refused when the key is constructed, before a key could be built from it.
  EXPECT_EQ(NativeCodeOf([&] { TMVRRecordKeyRef(IndexTestTable::Index({{"F1"}}), &table.manager); }), 20295);
  // Field names are compared without regard to case.
  EXPECT_EQ(NativeCodeOf([&] { TMVRRecordKeyRef(IndexTestTable::Index({{"f0"}}), &table.manager); }), 0);
}

TEST(RecordKeyRefTest, StoredKeyFormat) {
  IndexTestTable table({{kString, 30}, {kSmallInt, 0}});
  TMVRRecordKeyRef key(IndexTestTable::Index({{"F0"}, {"F1"}}), &table.manager);
  Bytes record = table.Record();
  table.Set(record, 0, Text("abcdefghijklmnopqrstuvwxyz"));
  // The filler shows up in the comparison if BuildKey leaves a byte unwritten, for instance in the
  // closing bytes or under the NULL, so the stored form must be fully determined by the record.
  Bytes stored(static_cast<std::size_t>(key.KeySize()), 0xEE);
  key.BuildKey(record, stored.data());
  // A leading 0 marks a value that is present, and 1 marks NULL. The total is 1 + 20 + 2 bytes for
  // the text and 1 + 2 for the SMALLINT, 26 in all; the letters u to z are cut off.
  Bytes expected = {0};
  for (char c = 'a'; c <= 't'; ++c) expected.push_back(static_cast<std::uint8_t>(c));
  expected.insert(expected.end(), {0, 0, 1, 0, 0});  // closing bytes, then a NULL SMALLINT
  EXPECT_EQ(stored, expected);
}

// One pair of values for a single-column index, with the result expected for a against b. Since an
// empty Bytes stands for NULL, an empty but present value cannot be written as a case.
struct ValueCase {
  const char* name;
  std::uint8_t type;
  std::int32_t size;
  Bytes a;  // empty: NULL
  Bytes b;
  int expected;
  bool descending = false;
  bool case_insensitive = false;
};

// Lays out an 80-bit float as 10 bytes: the significand with its explicit integer bit, then the
// sign and exponent. Exponent 0x3FFF with significand 0x8000000000000000 is 1.0; setting the
// lowest bit adds 2^-63, which a double would round away, so a comparison that went through double
// would report a tie.
Bytes Extended(std::uint64_t significand, std::uint16_t sign_exponent) {
  Bytes bytes = Raw(significand);
  const Bytes top = Raw(sign_exponent);
  bytes.insert(bytes.end(), top.begin(), top.end());
  return bytes;
}

// The date occupies the first 4 bytes and the time the next 4, both signed, so the cases can check
// that a later date wins even over a much larger time.
Bytes DateTime(std::int32_t date, std::int32_t time) {
  Bytes bytes = Raw(date);
  const Bytes t = Raw(time);
  bytes.insert(bytes.end(), t.begin(), t.end());
  return bytes;
}

TEST(RecordKeyRefTest, ComparesEveryBaseType) {
  const double denormal = std::numeric_limits<double>::denorm_min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // Expected values are exact, so the comparison must return -1, 0 or 1 and not just the right
  // sign. The floating-point cases rule out comparing raw bytes: -0 and 0 differ in their bits yet
  // must tie.
  const ValueCase cases[] = {
      {"shortint extremes", kShortInt, 0, Raw<std::int8_t>(-128), Raw<std::int8_t>(127), -1},
      {"smallint extremes", kSmallInt, 0, Raw<std::int16_t>(-32768), Raw<std::int16_t>(32767), -1},
      {"integer extremes", kInteger, 0, Raw(INT32_MIN), Raw(INT32_MAX), -1},
      {"largeint extremes", kLargeInt, 0, Raw(INT64_MIN), Raw(INT64_MAX), -1},
      {"byte unsigned", kByte, 0, Raw<std::uint8_t>(255), Raw<std::uint8_t>(1), 1},
      {"word unsigned", kWord, 0, Raw<std::uint16_t>(65535), Raw<std::uint16_t>(1), 1},
      {"cardinal unsigned", kCardinal, 0, Raw<std::uint32_t>(0xFFFFFFFF), Raw<std::uint32_t>(1), 1},
      {"single -0 = 0", kSingle, 0, Raw(-0.0f), Raw(0.0f), 0},
      {"float -0 = 0", kFloat, 0, Raw(-0.0), Raw(0.0), 0},
      {"float denormal above 0", kFloat, 0, Raw(denormal), Raw(0.0), 1},
      {"float negative denormal", kFloat, 0, Raw(-denormal), Raw(-0.0), -1},
      {"currency", kCurrency, 0, Raw(-1.5), Raw(1.25), -1},
      // A NaN sorts above every number and equals another NaN, so that the
      // order stays transitive.
      {"float NaN above infinity", kFloat, 0, Raw(nan), Raw(infinity), 1},
      {"float NaN above a number", kFloat, 0, Raw(-nan), Raw(-1.0), 1},
      {"float NaNs equal", kFloat, 0, Raw(nan), Raw(-nan), 0},
      {"single NaN above the largest", kSingle, 0, Raw(std::numeric_limits<float>::quiet_NaN()),
       Raw(std::numeric_limits<float>::max()), 1},
      {"extended NaN above infinity", kExtended, 0, Extended(0xC000000000000000ull, 0x7FFF),
       Extended(0x8000000000000000ull, 0x7FFF), 1},
      {"extended NaNs equal", kExtended, 0, Extended(0xC000000000000000ull, 0x7FFF),
       Extended(0xC000000000000001ull, 0xFFFF), 0},
      {"extended -0 = 0", kExtended, 0, Extended(0, 0x8000), Extended(0, 0), 0},
      {"extended below double precision", kExtended, 0, Extended(0x8000000000000001ull, 0x3FFF),
       Extended(0x8000000000000000ull, 0x3FFF), 1},
      {"extended denormal below smallest normal", kExtended, 0, Extended(0x7FFFFFFFFFFFFFFFull, 0),
       Extended(0x8000000000000000ull, 1), -1},
      {"extended negatives", kExtended, 0, Extended(0x8000000000000000ull, 0xC000),
       Extended(0x8000000000000000ull, 0xBFFF), -1},
      {"date", kDate, 0, Raw<std::int32_t>(-5), Raw<std::int32_t>(693594), -1},
      {"time", kTime, 0, Raw<std::int32_t>(43200000), Raw<std::int32_t>(0), 1},
      {"datetime date first", kDateTime, 0, DateTime(2, 0), DateTime(1, 86399999), 1},
      {"datetime then time", kDateTime, 0, DateTime(1, -1), DateTime(1, 0), -1},
      {"logical any non-zero is true", kLogical, 0, Raw<std::uint16_t>(2), Raw<std::uint16_t>(0xFFFF), 0},
      {"logical false below true", kLogical, 0, Raw<std::uint16_t>(0), Raw<std::uint16_t>(7), -1},
      {"guid as text", kGuid, 38, Text("{0000}"), Text("{000A}"), -1},
      {"char", kChar, 4, Text("abc"), Text("abd"), -1},
      {"string prefix first", kString, 10, Text("ab"), Text("abc"), -1},
      {"string case matters", kString, 10, Text("ABC"), Text("abc"), -1},
      {"string case folded", kString, 10, Text("ABC"), Text("abc"), 0, false, true},
      {"string latin-1 folded", kString, 10, Bytes{0xC9}, Bytes{0xE9}, 0, false, true},
      {"bytes stop at zero", kBytes, 8, Bytes{1, 0, 9}, Bytes{1, 0, 3}, 0},
      {"wide string", kWideString, 8, Wide(u"ab"), Wide(u"a\u00ff"), -1},
      {"wide folded", kWideString, 8, Wide(u"AB"), Wide(u"ab"), 0, false, true},
      {"null first", kInteger, 0, {}, Raw(INT32_MIN), -1},
      {"two nulls equal", kInteger, 0, {}, {}, 0},
      {"descending turns round", kInteger, 0, Raw(1), Raw(2), 1, true},
      {"null last when descending", kInteger, 0, {}, Raw(5), 1, true},
  };
  for (const ValueCase& c : cases) {
    IndexTestTable table({{c.type, c.size}});
    // A cap of 64 bytes exceeds the largest column buffer in the table of cases, so no value is
    // truncated and the result depends on the type rule alone.
    TMVRRecordKeyRef key(IndexTestTable::Index({{"F0", c.descending, c.case_insensitive, 64}}),
                         &table.manager);
    Bytes ra = table.Record();
    Bytes rb = table.Record();
    // A column that is not set stays NULL in the fresh record.
    if (!c.a.empty()) table.Set(ra, 0, c.a);
    if (!c.b.empty()) table.Set(rb, 0, c.b);
    Bytes ka(static_cast<std::size_t>(key.KeySize()));
    Bytes kb(ka.size());
    key.BuildKey(ra, ka.data());
    key.BuildKey(rb, kb.data());
    EXPECT_EQ(key.CompareKeys(ka.data(), kb.data()), c.expected) << c.name;
    // Swapping the sides must negate the result. A rule that is right in only one direction would
    // give an index an inconsistent order.
    EXPECT_EQ(key.CompareKeys(kb.data(), ka.data()), -c.expected) << c.name;
    Bytes fa(static_cast<std::size_t>(key.FullKeySize()));
    Bytes fb(fa.size());
    key.BuildFullKey(ra, fa.data());
    key.BuildFullKey(rb, fb.data());
    // Full keys have their own layout and comparison, which must agree with the stored keys
    // wherever nothing was cut.
    EXPECT_EQ(key.CompareKeysShort(fa.data(), fb.data()), c.expected) << c.name;
  }
}

TEST(RecordKeyRefTest, TypeWithoutRuleRaises30047) {
  IndexTestTable table({{kVarBytes, 8}});
  TMVRRecordKeyRef key(IndexTestTable::Index({{"F0"}}), &table.manager);
  Bytes record = table.Record();
  table.Set(record, 0, Bytes{1});
  Bytes k(static_cast<std::size_t>(key.KeySize()));
  // Construction and BuildKey both accept VARBYTES; the error comes only from the comparison, and
  // even when a key is compared with itself.
  key.BuildKey(record, k.data());
  EXPECT_EQ(NativeCodeOf([&] { key.CompareKeys(k.data(), k.data()); }), 30047);
}

// STRING(30) truncated at 20 bytes, then an INTEGER.
class TruncatedKeyTest : public ::testing::Test {
 protected:
  // The key is given the address of the table's manager, so table must be declared before key:
  // members are initialised in declaration order and destroyed in reverse.
  TruncatedKeyTest()
      : table({{kString, 30}, {kInteger, 0}}), key(IndexTestTable::Index({{"F0"}, {"F1"}}), &table.manager) {}

  // Empty text leaves the first column NULL. The record is also put in the store under its id,
  // which is where CompareKeys finds it when a tie has to be resolved.
  Bytes Record(const std::string& text, std::int32_t number, const TMVRRecordID& id) {
    Bytes record = table.Record();
    if (!text.empty()) table.Set(record, 0, Text(text));
    table.Set(record, 1, Raw(number));
    records.Put(id, record);
    return record;
  }
  // Besides returning the key, this makes the given record the key object's source buffer,
  // replacing the one from the previous call.
  Bytes KeyOf(const Bytes& record) {
    Bytes k(static_cast<std::size_t>(key.KeySize()));
    key.BuildKey(record, k.data());
    return k;
  }

  IndexTestTable table;
  TMVRRecordKeyRef key;
  testing::MapRecordStore records;
};

TEST_F(TruncatedKeyTest, FullPrefixTiesAreResolvedFromTheRecords) {
  const TMVRRecordID ida{1, 0}, idb{1, 1};
  const std::string common(20, 'x');
  // Both texts have 21 characters and differ only in the last, which the 20-byte prefix drops. The
  // numbers run the other way, 1 against 2, so a comparison that moved on to the second part would
  // give -1 instead of 1.
  const Bytes a = Record(common + "b", 1, ida);
  const Bytes b = Record(common + "a", 2, idb);
  const Bytes kb = KeyOf(b);
  const Bytes ka = KeyOf(a);  // a is the source buffer now
  // The search comparison cannot see past the prefix: equal, the next part unread.
  EXPECT_EQ(key.CompareKeys(ka.data(), kb.data()), 0);
  // The first id belongs to the right-hand key and the second to the left-hand one. A null left id
  // means the left record is the source buffer, which is why the key of a had to be built last.
  EXPECT_EQ(key.CompareKeys(ka.data(), kb.data(), &idb, nullptr, 0, true, &records), 1);
  EXPECT_EQ(key.CompareKeys(ka.data(), kb.data(), &idb, &ida, 0, true, &records), 1);
  EXPECT_EQ(key.CompareKeys(kb.data(), ka.data(), &ida, &idb, 0, true, &records), -1);
  // With the record of b gone the tie cannot be settled, and that must raise an error rather than
  // pass for equality.
  records.records.clear();
  EXPECT_EQ(NativeCodeOf([&] { key.CompareKeys(ka.data(), kb.data(), &idb, nullptr, 0, true, &records); }),
            20170);
}

TEST_F(TruncatedKeyTest, ShortValuesAndNullsGoOnToTheNextPart) {
  const Bytes short_a = Record("abc", 2, {1, 0});
  const Bytes short_b = Record("abc", 1, {1, 1});
  const Bytes null_a = Record("", 2, {1, 2});
  const Bytes null_b = Record("", 1, {1, 3});
  // "abc" fits in the prefix, so equal keys mean equal values and the numbers decide, 2 against 1.
  // Two NULLs likewise count as equal and hand over to the next part.
  EXPECT_EQ(key.CompareKeys(KeyOf(short_a).data(), KeyOf(short_b).data()), 1);
  EXPECT_EQ(key.CompareKeys(KeyOf(null_a).data(), KeyOf(null_b).data()), 1);
  EXPECT_EQ(records.reads, 0);
}

TEST(RecordKeyRefWideTest, TruncatedWideTextTiesAreResolved) {
  IndexTestTable table({{kWideString, 20}});  // 42 buffer bytes, 10 characters kept
  TMVRRecordKeyRef key(IndexTestTable::Index({{"F0", true}}), &table.manager);
  // 20 bytes of text, the marker and 2 closing bytes.
  EXPECT_EQ(key.KeySize(), 23);
  testing::MapRecordStore records;
  const TMVRRecordID ida{1, 0}, idb{1, 1}, idc{1, 2};
  Bytes a = table.Record(), b = table.Record(), c = table.Record();
  // The first ten characters fill the prefix exactly, leaving Y against X as the only difference.
  // The leading character lies outside Latin-1, so both bytes of a unit matter.
  table.Set(a, 0, Wide(u"\u0416abcdefghiY"));
  table.Set(b, 0, Wide(u"\u0416abcdefghiX"));
  table.Set(c, 0, Wide(u"\u0416abc"));  // shorter than the prefix
  records.Put(ida, a);
  records.Put(idb, b);
  records.Put(idc, c);
  Bytes ka(23), kb(23), kc(23);
  key.BuildKey(b, kb.data());
  key.BuildKey(c, kc.data());
  // Built last, so that a is the source buffer for the comparison below that passes a null left
  // id.
  key.BuildKey(a, ka.data());
  EXPECT_EQ(key.CompareKeys(ka.data(), kb.data()), 0);
  // Descending: the greater value comes first.
  EXPECT_EQ(key.CompareKeys(ka.data(), kb.data(), &idb, nullptr, 0, true, &records), -1);
  // Here c ends after 4 of the 10 characters and already differs inside the prefix. It is the
  // smaller value, so descending order puts it after a.
  EXPECT_EQ(key.CompareKeys(kc.data(), ka.data(), &ida, &idc, 0, true, &records), 1);
  // That read fetched b; a came from the source buffer.
  EXPECT_EQ(records.reads, 1);  // only the tie of two full prefixes read a record
}

}  // namespace
}  // namespace mvr
