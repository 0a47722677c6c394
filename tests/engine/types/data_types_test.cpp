/*
 * Pins down the table of SQL field types and the lookups built on it: between advanced, base and
 * data set types, from names to types and from types to names. Several rows share a type or a
 * name, so many results depend on which row comes first, and the tests fix that order. The later
 * tests cover what follows from a base type: its storage size, its categories and how many bytes
 * of a value are copied. Numeric ids are used throughout, including ids past the last type, to
 * show which functions raise an error and which answer with an unknown type.
 */
#include "engine/types/data_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>

#include "engine/common/project_errors.h"
#include "tests/engine/common/native_error.h"

namespace mvr {
namespace {

using test::CodeOf;
using test::MessageOf;
using A = TMVRAdvancedDataType;
using B = TMVRBaseDataType;
using F = platform::TFieldType;

// Casting from a number lets the loops walk through ids in order and also pass ids without an
// enumerator, such as 37 or 255.
A Adv(int id) { return static_cast<A>(id); }
B Base(int id) { return static_cast<B>(id); }

TEST(SQLFieldTypesTest, RowsThatLookupsDependOn) {
  // An ASSERT, because the checks below index the table up to row 62 and must not run on a shorter
  // one.
  ASSERT_EQ(SQLFieldTypes.size(), 62u);
  struct Row {
    int number;  // 1-based
    std::string_view name;
    F data_set_type;
  };
  // The picked rows are mostly those where a name or a data set type occurs more than once. FLOAT,
  // for instance, stands in row 33 as ftFloat and in row 34 as ftBCD, so swapping the two would
  // change what a lookup by type returns.
  const Row rows[] = {
      {1, "CHAR", F::ftFixedChar},
      {6, "WIDECHAR", F::ftWideString},
      {12, "SHORTINT", F::ftSmallint},
      {23, "CARDINAL", F::ftLargeint},
      {29, "AUTOINCLARGEINT", F::ftLargeint},
      {33, "FLOAT", F::ftFloat},
      {34, "FLOAT", F::ftBCD},
      {36, "DOUBLE", F::ftFloat},
      {47, "TIMESTAMP", F::ftTimeStamp},
      {50, "BLOB", F::ftBlob},
      {51, "BLOB", F::ftParadoxOle},
      {52, "BLOB", F::ftTypedBinary},
      {53, "BLOB", F::ftDBaseOle},
      {54, "BLOB", F::ftOraBlob},
      {55, "BLOB", F::ftOraClob},
      {56, "GRAPHIC", F::ftGraphic},
      {60, "WIDEMEMO", F::ftBlob},
      {62, "GUID", F::ftGuid},
  };
  for (const Row& row : rows) {
    // Row numbers count from 1 and the array from 0, so row 33 is element 32.
    const TSQLFieldType& actual = SQLFieldTypes[row.number - 1];
    EXPECT_EQ(actual.Name, row.name) << row.number;
    EXPECT_EQ(actual.DataSetType, row.data_set_type) << row.number;
  }
  // Names are stored upper case and the groups of one advanced type are consecutive.
  std::set<A> finished;
  for (std::size_t i = 0; i < SQLFieldTypes.size(); ++i) {
    for (char c : SQLFieldTypes[i].Name) EXPECT_FALSE(c >= 'a' && c <= 'z') << SQLFieldTypes[i].Name;
    // A change of type between neighbours closes the earlier group. With rows of types X, X, Y, X,
    // the third row puts X into the set and the fourth then finds it there, which marks a split
    // group.
    if (i > 0 && SQLFieldTypes[i].AdvancedType != SQLFieldTypes[i - 1].AdvancedType) {
      finished.insert(SQLFieldTypes[i - 1].AdvancedType);
    }
    // FLOAT (21) is interrupted by SINGLE and picked up again by DOUBLE; no other group is.
    if (SQLFieldTypes[i].AdvancedType != A::kFloat) {
      EXPECT_FALSE(finished.count(SQLFieldTypes[i].AdvancedType)) << SQLFieldTypes[i].Name;
    }
  }
}

// Where several rows carry the same data set type, the first one decides. BLOB in row 50 and
// WIDEMEMO in row 60 both have ftBlob, so ftBlob gives kBlob.
TEST(SQLFieldTypesTest, DataSetTypeTieBreaksFollowRowOrder) {
  struct Case {
    F field_type;
    A expected;
  };
  const Case cases[] = {
      {F::ftWideString, A::kWideChar},
      {F::ftLargeint, A::kLargeInt},
      {F::ftBlob, A::kBlob},
      {F::ftBCD, A::kFloat},
      {F::ftWord, A::kWord},
      {F::ftSmallint, A::kSmallInt},
      {F::ftAutoInc, A::kAutoInc},
      {F::ftFloat, A::kFloat},
      {F::ftMemo, A::kMemo},
      {F::ftFixedChar, A::kChar},
      {F::ftString, A::kString},
      {F::ftBoolean, A::kLogical},
      {F::ftTimeStamp, A::kTimeStamp},
      {F::ftParadoxOle, A::kBlob},
      {F::ftOraClob, A::kBlob},
      {F::ftGraphic, A::kGraphic},
      {F::ftFmtMemo, A::kFormattedMemo},
      {F::ftGuid, A::kGuid},
      {F::ftCurrency, A::kCurrency},
      {F::ftBytes, A::kBytes},
      {F::ftVarBytes, A::kVarBytes},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AdvancedTypeOfDataSetType(c.field_type), c.expected) << static_cast<int>(c.field_type);
  }
  // A WIDEMEMO field goes out as ftBlob and therefore comes back as BLOB.
  EXPECT_EQ(AdvancedTypeOfDataSetType(DataSetTypeOfAdvanced(A::kWideMemo)), A::kBlob);
  // The way out and back loses information: CARDINAL and AUTOINCLARGEINT both go out as
  // ftLargeint, and that type comes back as LARGEINT.
  EXPECT_EQ(AdvancedTypeOfDataSetType(DataSetTypeOfAdvanced(A::kCardinal)), A::kLargeInt);
  EXPECT_EQ(AdvancedTypeOfDataSetType(DataSetTypeOfAdvanced(A::kAutoIncLargeInt)), A::kLargeInt);
}

TEST(SQLFieldTypesTest, UnmappedDataSetTypeRaises30289WithOrdinal) {
  EXPECT_EQ(MessageOf([] { AdvancedTypeOfDataSetType(F::ftVariant); }),
            "Unknown DataType: '32' - Native error: 30289");
  // The last value has no enumerator in this test's list of types, and it must raise the same
  // error as a named type that no row carries.
  for (F field_type : {F::ftUnknown, F::ftCursor, F::ftADT, F::ftFMTBcd, static_cast<F>(200)}) {
    EXPECT_EQ(CodeOf([&] { AdvancedTypeOfDataSetType(field_type); }), 30289);
  }
}

TEST(SQLFieldTypesTest, DataSetTypeOfAdvanced) {
  EXPECT_EQ(DataSetTypeOfAdvanced(A::kCardinal), F::ftLargeint);
  EXPECT_EQ(DataSetTypeOfAdvanced(A::kFloat), F::ftFloat);  // row 33, not the ftBCD row
  EXPECT_EQ(DataSetTypeOfAdvanced(A::kBlob), F::ftBlob);
  EXPECT_EQ(DataSetTypeOfAdvanced(A::kByte), F::ftWord);
  // This direction does not raise: an advanced type without a row gives ftUnknown, unlike the
  // reverse lookup with its error 30289.
  EXPECT_EQ(DataSetTypeOfAdvanced(A::kUnknown), F::ftUnknown);
  EXPECT_EQ(DataSetTypeOfAdvanced(Adv(37)), F::ftUnknown);
}

TEST(SQLFieldTypesTest, BaseTypeOfEveryAdvancedType) {
  // Index = advanced id.
  const int expected[] = {0,  1,  3,  2,  4,  5,  6,  7,  8,  9,  10, 11, 7,  5,  6,  7,  8,  9, 10,
                          11, 12, 13, 14, 21, 22, 15, 16, 17, 17, 23, 24, 18, 18, 19, 19, 20, 1, 0};
  for (int id = 0; id < static_cast<int>(std::size(expected)); ++id) {
    EXPECT_EQ(BaseTypeOfAdvanced(Adv(id)), Base(expected[id])) << id;
  }
  EXPECT_EQ(BaseTypeOfAdvanced(Adv(255)), B::kUnknown);
}

// The strict form of the lookup above: where that one returns the unknown base type, this one
// raises 30007 and puts the type's name into the message.
TEST(SQLFieldTypesTest, SupportedBaseTypeRefusesTypesWithoutOne) {
  EXPECT_EQ(SupportedBaseTypeOfAdvanced(A::kGuid), B::kChar);
  EXPECT_EQ(MessageOf([] { SupportedBaseTypeOfAdvanced(A::kUnknown); }),
            "Unsupported data type 'Unknown' - Native error: 30007");
  EXPECT_EQ(CodeOf([] { SupportedBaseTypeOfAdvanced(Adv(37)); }), 30007);
}

TEST(SQLFieldTypesTest, AdvancedTypeOfBaseTakesFirstRow) {
  // Index = base id.
  const int expected[] = {0,  1,  3,  2,  4,  5,  6,  7,  8,  9,  10, 11, 20,
                          21, 22, 25, 26, 27, 31, 33, 35, 23, 24, 29, 30, 0};
  for (int id = 0; id < static_cast<int>(std::size(expected)); ++id) {
    EXPECT_EQ(AdvancedTypeOfBase(Base(id)), Adv(expected[id])) << id;
  }
}

TEST(SQLFieldTypesTest, Names) {
  // The index is the advanced id, and the final entry is one past GUID. The fallback "Unknown" is
  // in mixed case, while the names from the table are upper case.
  const char* advanced[] = {"Unknown",
                            "CHAR",
                            "STRING",
                            "WIDECHAR",
                            "WIDESTRING",
                            "SHORTINT",
                            "SMALLINT",
                            "INTEGER",
                            "LARGEINT",
                            "BYTE",
                            "WORD",
                            "CARDINAL",
                            "AUTOINC",
                            "AUTOINCSHORTINT",
                            "AUTOINCSMALLINT",
                            "AUTOINCINTEGER",
                            "AUTOINCLARGEINT",
                            "AUTOINCBYTE",
                            "AUTOINCWORD",
                            "AUTOINCCARDINAL",
                            "SINGLE",
                            "FLOAT",
                            "EXTENDED",
                            "LOGICAL",
                            "CURRENCY",
                            "DATE",
                            "TIME",
                            "DATETIME",
                            "TIMESTAMP",
                            "BYTES",
                            "VARBYTES",
                            "BLOB",
                            "GRAPHIC",
                            "MEMO",
                            "FORMATTEDMEMO",
                            "WIDEMEMO",
                            "GUID",
                            "Unknown"};
  for (int id = 0; id < static_cast<int>(std::size(advanced)); ++id) {
    EXPECT_EQ(AdvancedDataTypeName(Adv(id)), advanced[id]) << id;
  }
  // The index is the base id, whose order differs from the advanced list; the final entry is again
  // one past the last type.
  const char* base[] = {"Unknown",  "CHAR",     "WIDECHAR", "STRING",   "WIDESTRING", "SHORTINT", "SMALLINT",
                        "INTEGER",  "LARGEINT", "BYTE",     "WORD",     "CARDINAL",   "SINGLE",   "FLOAT",
                        "EXTENDED", "DATE",     "TIME",     "DATETIME", "BLOB",       "MEMO",     "WIDEMEMO",
                        "LOGICAL",  "CURRENCY", "BYTES",    "VARBYTES", "Unknown"};
  for (int id = 0; id < static_cast<int>(std::size(base)); ++id) {
    EXPECT_EQ(BaseDataTypeName(Base(id)), base[id]) << id;
  }
}

TEST(SQLFieldTypesTest, AdvancedTypeOfNameIgnoresCase) {
  struct Case {
    std::string_view name;
    A expected;
  };
  // Aliases lead to the same type, as "varchar2" does to STRING and "double" to FLOAT. The whole
  // text has to match: "CHAR " with its trailing blank is not trimmed. An unknown or empty name
  // gives kUnknown and raises nothing.
  const Case cases[] = {
      {"varchar2", A::kString},   {"VarChar2", A::kString},     {"VARCHAR2", A::kString},
      {"NUMBER", A::kUnknown},    {"double", A::kFloat},        {"Float", A::kFloat},
      {"bit", A::kLogical},       {"timestamp", A::kTimeStamp}, {"clob", A::kMemo},
      {"WideClob", A::kWideMemo}, {"guid", A::kGuid},           {"", A::kUnknown},
      {"CHAR ", A::kUnknown},     {"int64", A::kLargeInt},
  };
  for (const Case& c : cases) EXPECT_EQ(AdvancedTypeOfName(c.name), c.expected) << c.name;
}

TEST(DataSizeOfBaseTypeTest, SizesPerBaseType) {
  struct Case {
    int base;
    std::int32_t declared;
    std::int32_t expected;
  };
  // Strings need room for a terminator: CHAR 38 takes 38 + 1 = 39 bytes, and WIDECHAR 5 takes (5 +
  // 1) * 2 = 12. BYTES 4 also takes one extra byte, 5 in total. Types of fixed size ignore the
  // declared size, so a BLOB declared 999 takes 10 and an INTEGER declared -5 still takes 4.
  const Case cases[] = {
      {1, 0, 1},   {1, 38, 39}, {2, 5, 12}, {3, 20, 21}, {4, 20, 42},   {5, 9, 1},   {6, 0, 2},
      {7, 0, 4},   {8, 0, 8},   {9, 0, 1},  {10, 0, 2},  {11, 0, 4},    {12, 0, 4},  {13, 0, 8},
      {14, 0, 10}, {15, 0, 4},  {16, 0, 4}, {17, 0, 8},  {18, 999, 10}, {19, 0, 10}, {20, 7, 10},
      {21, 0, 2},  {22, 0, 8},  {23, 4, 5}, {24, 4, 5},  {7, -5, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataSizeOfBaseType(Base(c.base), c.declared), c.expected) << c.base << "/" << c.declared;
  }
}

TEST(DataSizeOfBaseTypeTest, Failures) {
  EXPECT_EQ(MessageOf([] { DataSizeOfBaseType(B::kUnknown, 4); }),
            "Unknown DataType: 'Unknown' - Native error: 30050");
  EXPECT_EQ(CodeOf([] { DataSizeOfBaseType(Base(25), 0); }), 30050);
  EXPECT_EQ(CodeOf([] { DataSizeOfBaseType(Base(255), 0); }), 30050);
  // Sizes taken from a file: a negative declared size or one that overflows is refused.
  EXPECT_EQ(CodeOf([] { DataSizeOfBaseType(B::kString, -1); }), project_errors::kInvalidDeclaredSize);
  // The terminator's extra byte pushes the largest 32-bit value over the limit.
  EXPECT_EQ(CodeOf([] { DataSizeOfBaseType(B::kString, std::numeric_limits<std::int32_t>::max()); }),
            project_errors::kArithmeticOverflow);
  // (2^30 + 1) * 2 is 2^31 + 2, which does not fit in 32 signed bits.
  EXPECT_EQ(CodeOf([] { DataSizeOfBaseType(B::kWideString, 1 << 30); }), project_errors::kArithmeticOverflow);
  // The largest wide size that fits: (2^30 - 2 + 1) * 2 = 2^31 - 2. One character more would give
  // 2^31 and overflow.
  EXPECT_EQ(DataSizeOfBaseType(B::kWideString, (1 << 30) - 2), std::int32_t{2147483646});
}

// Runs each category test over the ids 0 to 255 and compares the answer with membership in a set,
// so a test that is true for one id too many fails as surely as one that misses an id.
TEST(CategoryTest, EachTestTrueExactlyForItsIds) {
  using BaseTest = bool (*)(B);
  using AdvTest = bool (*)(A);
  struct BaseCase {
    const char* name;
    BaseTest test;
    std::set<int> ids;
  };
  struct AdvCase {
    const char* name;
    AdvTest test;
    std::set<int> ids;
  };
  // LOGICAL (21) is left out of the numeric types, while CURRENCY (22) belongs to them.
  const BaseCase base_cases[] = {
      {"IsBlobBaseType", IsBlobBaseType, {18, 19, 20}},
      {"IsStringBaseType", IsStringBaseType, {1, 2, 3, 4}},
      {"IsWideStringBaseType", IsWideStringBaseType, {2, 4}},
      {"IsNumericBaseType", IsNumericBaseType, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22}},
      {"IsDateTimeBaseType", IsDateTimeBaseType, {15, 16, 17}},
  };
  // GUID (36) counts with the strings but not with the sized types, although its base type is
  // CHAR.
  const AdvCase adv_cases[] = {
      {"IsBlobAdvancedType", IsBlobAdvancedType, {31, 32, 33, 34, 35}},
      {"IsStringOrGuidAdvancedType", IsStringOrGuidAdvancedType, {1, 2, 3, 4, 36}},
      {"IsWideStringAdvancedType", IsWideStringAdvancedType, {3, 4}},
      {"IsBytesAdvancedType", IsBytesAdvancedType, {29, 30}},
      {"IsSizedAdvancedType", IsSizedAdvancedType, {1, 2, 3, 4, 29, 30}},
      {"IsAutoIncAdvancedType", IsAutoIncAdvancedType, {12, 13, 14, 15, 16, 17, 18, 19}},
  };
  for (const BaseCase& c : base_cases) {
    for (int id = 0; id < 256; ++id) EXPECT_EQ(c.test(Base(id)), c.ids.count(id) == 1) << c.name << " " << id;
  }
  for (const AdvCase& c : adv_cases) {
    for (int id = 0; id < 256; ++id) EXPECT_EQ(c.test(Adv(id)), c.ids.count(id) == 1) << c.name << " " << id;
  }
  for (int id = 0; id < 256; ++id) {
    // Left out are BYTES and VARBYTES (29, 30), BLOB and GRAPHIC (31, 32), GUID (36), 0 and the
    // ids above 36. The memo types 33 to 35 hold text and stay in.
    const bool expected = (id >= 1 && id <= 28) || (id >= 33 && id <= 35);
    EXPECT_EQ(IsNonBinaryAdvancedType(Adv(id)), expected) << id;
  }
}

TEST(CopyValueToNewMemoryTest, SizesByType) {
  EngineBuffer out;
  const char text[] = "abc\0zz";
  // The source is 7 bytes long, counting the terminator the compiler adds, but the copy ends with
  // the first zero: "abc" and its terminator make 4.
  CopyValueToNewMemory(B::kString, text, sizeof(text), out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(std::memcmp(out.data(), "abc", 4), 0);

  const char16_t wide[] = u"h\u4E2D";
  // Wide text is measured in two-byte units: two characters and the terminator give 6 bytes.
  CopyValueToNewMemory(B::kWideChar, wide, sizeof(wide), out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(std::memcmp(out.data(), wide, 6), 0);

  const std::uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // These types take 10 bytes, the full length of the source.
  for (B type : {B::kExtended, B::kBlob, B::kWideMemo}) {
    CopyValueToNewMemory(type, ten, sizeof(ten), out);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(std::memcmp(out.data(), ten, 10), 0);
  }
  // The type sets the size, not the source: 4 of the 10 bytes are copied.
  CopyValueToNewMemory(B::kInteger, ten, sizeof(ten), out);
  EXPECT_EQ(out.size(), 4u);
  CopyValueToNewMemory(B::kBytes, ten, sizeof(ten), out);  // declared size unknown here: s = 0
  EXPECT_EQ(out.size(), 1u);
}

TEST(CopyValueToNewMemoryTest, Failures) {
  // Starts with 8 bytes, so that the null check after the first call shows the old content was
  // dropped and not just left alone.
  EngineBuffer out(8);
  // Holds no zero byte, so a search for a terminator has to stop at the given length.
  const std::uint8_t bytes[4] = {'a', 'b', 'c', 'd'};
  // Unknown base id: nothing allocated, nothing raised.
  EXPECT_EQ(CodeOf([&] { CopyValueToNewMemory(B::kUnknown, bytes, 4, out); }), 0);
  EXPECT_EQ(out.data(), nullptr);
  EXPECT_EQ(CodeOf([&] { CopyValueToNewMemory(Base(99), bytes, 4, out); }), 0);
  // A string without its terminator, or a fixed value shorter than its type.
  EXPECT_EQ(MessageOf([&] { CopyValueToNewMemory(B::kString, bytes, 4, out); }),
            "Cannot copy data into new memory - Native error: 30054");
  // Three bytes make one whole wide character and half of another, with no terminator among them.
  EXPECT_EQ(CodeOf([&] { CopyValueToNewMemory(B::kWideString, bytes, 3, out); }), 30054);
  // A LARGEINT needs 8 bytes and the source has 4; the length is checked before anything is
  // copied.
  EXPECT_EQ(CodeOf([&] { CopyValueToNewMemory(B::kLargeInt, bytes, 4, out); }), 30054);
  // A null source is refused even though the length of 4 would suit the type.
  EXPECT_EQ(CodeOf([&] { CopyValueToNewMemory(B::kInteger, nullptr, 4, out); }), 30054);
  // The failed copies left the buffer empty, so a caller that catches the error finds no partial
  // value.
  EXPECT_EQ(out.data(), nullptr);
}

}  // namespace
}  // namespace mvr
