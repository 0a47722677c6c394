/*
 * Checks how table metadata is laid out, written as bytes and read back: field, index and
 * constraint definitions, the table metadata that holds all three, and the separate table state.
 * The usual path builds definitions in memory, saves them to bytes, cuts or changes some of those
 * bytes, and loads the result into a fresh object, then compares values or the native error code.
 * NativeCodeOf gives 0 when nothing was raised, so a code of 0 means success, while exceptions
 * other than EMVRException pass through it and fail the test. Many offsets are written out by hand
 * from the stream layout, so a format change breaks several tests together. The tests share only
 * constants and stateless helpers and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "engine/common/project_errors.h"
#include "engine/core/code_page.h"
#include "engine/core/metadata/table_metadata.h"
#include "tests/engine/core/memory_page_store.h"
#include "tests/engine/core/stream_bytes.h"

namespace mvr {
namespace {

using testing::Bytes;
using testing::NativeCodeOf;
using testing::SavedBytes;
using testing::StreamOf;

// Advanced type codes, as SetDataType and AddField take them. The base type stored beside them can
// differ: INTEGER is 7 in both, while STRING is 2 here and has base type 3.
constexpr std::uint8_t kInteger = 7;
constexpr std::uint8_t kString = 2;
constexpr std::uint8_t kBlob = 31;

Bytes FieldBytes(const TMVRFieldDef& field) {
  return SavedBytes([&](platform::TStream& s) { field.SaveToStream(s); });
}

// Pins the 48 bytes of a small field: length byte and name (3), object ID (4), base and advanced
// type (2), declared size (4), four 64-bit numbers (32), the cycle flag (1) and a null default
// (2). Numbers are little-endian, as 17, 0, 0, 0 shows.
TEST(FieldDefTest, IntegerFieldStreamLayout) {
  TMVRFieldDef field;
  field.SetName("ID");
  field.SetObjectID(17);
  field.SetDataType(kInteger, 0);
  const Bytes bytes = FieldBytes(field);
  ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 1 + 1 + 4 + 32 + 1 + 2) << "no BLOB items, null default in 2 bytes";
  const Bytes head = {2, 'I', 'D', 17, 0, 0, 0, 7, 7, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 13), head);
  EXPECT_EQ(bytes[13], 1) << "increment 1";
  // The four 64-bit numbers start at offset 13, so the last one covers 37 to 44. Its low byte is
  // 0xFF and its high byte 0x7F.
  EXPECT_EQ(bytes[37], 0xFF);
  EXPECT_EQ(bytes[44], 0x7F) << "max value is the largest int64";
  EXPECT_EQ(Bytes(bytes.end() - 2, bytes.end()), (Bytes{0, 0xFF}));

  TMVRFieldDef loaded;
  loaded.LoadFromStream(*StreamOf(bytes));
  EXPECT_EQ(loaded.Name(), "ID");
  EXPECT_EQ(loaded.ObjectID(), 17);
  EXPECT_EQ(loaded.BaseFieldType, 7);
  // The stream carries only the declared size, 0 here, so both sizes of 4 have to be worked out
  // from the types during loading.
  EXPECT_EQ(loaded.MemoryDataSize, 4);
  EXPECT_EQ(loaded.DiskDataSize, 4);
  EXPECT_TRUE(loaded.DefaultValue.IsNull());
}

// The values set differ from the defaults where the default is known, such as 65536 against a
// block size of 102400, so an item that was skipped on save or load would show up. The two data
// sizes also differ for a BLOB: 10 bytes in the record buffer, 6 on disk.
TEST(FieldDefTest, BlobFieldKeepsCompressionSettings) {
  TMVRFieldDef field;
  EXPECT_EQ(field.BlobBlockSize, 102400);
  field.SetName("flash");
  field.SetDataType(kBlob, 0);
  field.BlobCompressionAlgorithm = 1;
  field.BlobCompressionMode = 6;
  field.BlobBlockSize = 65536;
  field.AutoincCycled = true;
  field.DefaultValue.SetAsInteger(42);
  TMVRFieldDef loaded;
  loaded.LoadFromStream(*StreamOf(FieldBytes(field)));
  EXPECT_EQ(loaded.BlobCompressionAlgorithm, 1);
  EXPECT_EQ(loaded.BlobCompressionMode, 6);
  EXPECT_EQ(loaded.BlobBlockSize, 65536);
  EXPECT_EQ(loaded.MemoryDataSize, 10);
  EXPECT_EQ(loaded.DiskDataSize, 6);
  EXPECT_TRUE(loaded.AutoincCycled);
  EXPECT_EQ(loaded.DefaultValue.AsInteger(), 42);
}

TEST(FieldDefTest, DataTypeErrors) {
  TMVRFieldDef field;
  EXPECT_EQ(NativeCodeOf([&] { field.SetDataType(0, 0); }), 30007);
  EXPECT_EQ(NativeCodeOf([&] { field.SetDataType(37, 0); }), 30007);
  // A stored field whose types have no size rule.
  Bytes bytes = FieldBytes(TMVRFieldDef());
  EXPECT_EQ(NativeCodeOf([&] { TMVRFieldDef().LoadFromStream(*StreamOf(bytes)); }), 30050);
}

// A stored field whose base type, declared type or size is damaged: the size
// rule answers first, the metadata check only for what sizing lets through.
TEST(FieldDefTest, DamagedStoredTypesAndSizes) {
  // One length byte, no name characters and four bytes of object ID put the base type at offset 5.
  // The advanced type follows at 6, so the declared size starts at 7.
  constexpr std::size_t kBaseAt = 1 + 0 + 4;  // empty name, object ID
  constexpr std::size_t kSizeAt = kBaseAt + 2;
  const struct {
    const char* name;
    std::uint8_t advanced;
    std::uint8_t base;
    std::int32_t size;
    std::int32_t code;
  } cases[] = {
      {"base type 0 under INTEGER", kInteger, 0, 0, 30050},
      {"base type 25 under INTEGER", kInteger, 25, 0, 30050},
      {"base type 0 under STRING", kString, 0, 10, 30050},
      {"STRING base under INTEGER", kInteger, 3, 0, project_errors::kMetadataMalformed},
      {"negative size of INTEGER", kInteger, 7, -1, project_errors::kMetadataMalformed},
      {"negative size of STRING", kString, 3, -2, project_errors::kInvalidDeclaredSize},
  };
  // The field is first saved with sound types, then its base type and size bytes are overwritten.
  // The assertion on the base type byte proves the offset before the damage, so a shifted layout
  // fails there and not with a confusing error code.
  for (const auto& c : cases) {
    TMVRFieldDef field;
    field.SetDataType(c.advanced, 0);
    Bytes bytes = FieldBytes(field);
    ASSERT_EQ(bytes[kBaseAt], field.BaseFieldType) << c.name;
    bytes[kBaseAt] = c.base;
    std::memcpy(bytes.data() + kSizeAt, &c.size, 4);
    EXPECT_EQ(NativeCodeOf([&] { TMVRFieldDef().LoadFromStream(*StreamOf(bytes)); }), c.code) << c.name;
  }
}

// Cutting a field list anywhere raises the code of the item that was cut.
TEST(FieldDefTest, ShortStreamNamesTheCutItem) {
  // A non-null default is needed here: it is stored as four items in 10 bytes, where a null one
  // takes 2, so the codes of all four can be checked.
  TMVRFieldDefs fields;
  TMVRFieldDef& field = fields.AddField("Name", kString, 20);
  field.DefaultValue.SetAsString("abc");
  const Bytes bytes = SavedBytes([&](platform::TStream& s) { fields.SaveToStream(s); });
  // Width and error code of each item, in stream order. The order matters because the offsets are
  // running sums: the count covers bytes 0 to 3, the name length byte 4, the name 5 to 8.
  const struct {
    std::int32_t width;
    std::int32_t code;
  } items[] = {{4, 10159}, {1, 10166}, {4, 10167}, {4, 10169}, {1, 10187}, {1, 10188},
               {4, 10189}, {8, 30407}, {8, 30408}, {8, 30409}, {8, 30410}, {1, 30411},
               {1, 10183}, {1, 10184}, {4, 10185}, {4, 10186}};
  std::size_t offset = 0;
  for (const auto& item : items) {
    // Keeps offset + cut bytes, from none of the item up to all but its last byte. A four-byte
    // item is thus tried with 0, 1, 2 and 3 of its bytes present.
    for (std::int32_t cut = 0; cut < item.width; ++cut) {
      TMVRFieldDefs loaded;
      EXPECT_EQ(NativeCodeOf([&] { loaded.LoadFromStream(*StreamOf(bytes, offset + cut)); }), item.code)
          << "cut at " << offset + cut;
    }
    offset += static_cast<std::size_t>(item.width);
  }
  // The widths must add up to the whole stream, 62 bytes. Without this check an item added at the
  // end of the format would go untested.
  EXPECT_EQ(offset, bytes.size());
  TMVRFieldDefs loaded;
  loaded.LoadFromStream(*StreamOf(bytes));
  EXPECT_EQ(loaded.Field(0).DefaultValue.AsString(), "abc");
}

TEST(FieldDefsTest, LayoutOffsets) {
  TMVRFieldDefs fields;
  fields.CalculateLayout();
  EXPECT_EQ(fields.RecordBufferSize(), 0);
  // Nine fields are the fewest that need a second byte of null flags. The BLOB at position 3
  // shifts the later fields by different amounts: F4 starts at 2 + 12 + 10 = 24 in memory and at 2
  // + 12 + 6 = 20 on disk.
  for (int i = 0; i < 9; ++i) fields.AddField(std::string("F").append(std::to_string(i)), i == 3 ? kBlob : kInteger);
  fields.CalculateLayout();
  EXPECT_EQ(fields.NullFlagBytes(), 2);
  EXPECT_EQ(fields.Field(0).MemoryOffset, 2);
  EXPECT_EQ(fields.Field(0).DiskOffset, 2);
  EXPECT_EQ(fields.Field(4).MemoryOffset, 2 + 3 * 4 + 10);
  EXPECT_EQ(fields.Field(4).DiskOffset, 2 + 3 * 4 + 6);
  EXPECT_EQ(fields.RecordBufferSize(), 2 + 8 * 4 + 10);
  EXPECT_EQ(fields.StoredRecordSize(), 2 + 8 * 4 + 6);
}

// Name lookup ignores case, yet AddField accepts "ALPHA" beside "Alpha". The duplicate is refused
// only when the collection is assigned to another one, so code that adds fields can't rely on
// AddField to catch it.
TEST(FieldDefsTest, CollectionRules) {
  TMVRFieldDefs fields;
  fields.AddField("Alpha", kInteger);
  fields.AddField("beta", kInteger);
  EXPECT_EQ(fields.IndexOfName("ALPHA"), 0);
  EXPECT_EQ(fields.IndexOfName("Beta"), 1);
  EXPECT_EQ(fields.IndexOfName("gamma"), -1);
  fields.AddField("ALPHA", kInteger);
  TMVRFieldDefs copy;
  EXPECT_EQ(NativeCodeOf([&] { copy.Assign(fields); }), 10424);
  // A name is stored behind a single length byte, which can't express 256.
  EXPECT_EQ(NativeCodeOf([&] { fields.Field(0).SetName(std::string(256, 'x')); }),
            project_errors::kMetadataMalformed);

  // The base collection creates nothing of its own.
  TMVRMetaObjectDefs base;
  EXPECT_EQ(NativeCodeOf([&] { base.InternalAddCreated(); }), 30339);
}

// Names in a double-byte code page fold per character: the GBK names 你
// (C4 E3) and 浜 (E4 E3), one under the ISO-8859-1 folding, are two names
// in CP936. Names the ISO-8859-1 folding matched are still found.
TEST(FieldDefsTest, NamesFoldPerCharacterOfTheirCodePage) {
  // Read as ISO-8859-1, C4 and E4 are the two cases of one letter and E3 is the same in both
  // names, so byte-wise folding makes them equal.
  const std::string ni = "\xC4\xE3";
  const std::string other = "\xE4\xE3";
  TMVRFieldDefs fields;
  fields.AddField(ni, kInteger);
  fields.AddField(other, kInteger);
  fields.AddField("Latin\xC9", kInteger);
  TMVRFieldDefs latin1;
  // Without a code page the two names collide. The same fields assign cleanly below once CP936 is
  // set, so the code page alone makes the difference.
  EXPECT_EQ(NativeCodeOf([&] { latin1.Assign(fields); }), 10424);

  fields.SetNameCodePage(&TMVRCodePage::ForName("CP936"));
  TMVRFieldDefs copy;
  // The copy has no code page of its own, so Assign must have taken over the source's page by the
  // time it compares names; otherwise this would raise 10424 as above.
  EXPECT_EQ(NativeCodeOf([&] { copy.Assign(fields); }), 0);
  EXPECT_EQ(copy.NameCodePage(), fields.NameCodePage());
  EXPECT_EQ(copy.IndexOfName(ni), 0);
  EXPECT_EQ(copy.IndexOfName(other), 1);
  EXPECT_EQ(copy.IndexOfName("LATIN\xC9"), 2);
  EXPECT_EQ(copy.IndexOfName("latin\xE9"), 2);  // as before: found by the ISO-8859-1 folding

  TMVRIndexDefs indexes;
  indexes.SetNameCodePage(fields.NameCodePage());
  TMVRIndexDef& index = indexes.InternalAddCreated();
  index.SetObjectID(9);
  index.SetColumnCount(1);
  index.Columns(0).FieldName = other;
  // A match returns the index's object ID, no match -1. The column name has to be compared under
  // the code page too, or the lookup of the other name below would also find index 9.
  EXPECT_EQ(indexes.FindIndexForFields({other}, {"ASC"}, copy, 0, {""}), 9);
  EXPECT_EQ(indexes.FindIndexForFields({ni}, {"ASC"}, copy, 0, {""}), -1);
}

TEST(IndexDefsTest, TemporaryIndexesAreNotWritten) {
  TMVRIndexDefs indexes;
  TMVRIndexDef& stored = indexes.InternalAddCreated();
  stored.SetName("ByName");
  stored.SetColumnCount(2);
  stored.Columns(0).FieldName = "Name";
  stored.Columns(1).FieldName = "Id";
  stored.Columns(1).Descending = true;
  stored.Unique = true;
  stored.RootPageNo = 44;
  // The reference to the stored index is used again after this second index is added, so adding
  // must not move existing definitions.
  TMVRIndexDef& temporary = indexes.InternalAddCreated();
  temporary.SetName("Temp");
  temporary.Temporary = true;
  const Bytes bytes = SavedBytes([&](platform::TStream& s) { indexes.SaveToStream(s); });
  // The low byte of the four-byte count. It has to agree with the definitions written: a count of
  // 2 would make the loader look for an index that isn't there.
  EXPECT_EQ(bytes[0], 1) << "the count leaves the temporary index out";
  TMVRIndexDefs loaded;
  loaded.LoadFromStream(*StreamOf(bytes));
  ASSERT_EQ(loaded.Count(), 1);
  EXPECT_EQ(loaded.GetIndexDef(0).ColumnCount(), 2);
  EXPECT_EQ(loaded.GetIndexDef(0).Columns(1), stored.Columns(1));
  EXPECT_EQ(loaded.GetIndexDef(0).RootPageNo, 44);
  EXPECT_TRUE(loaded.GetIndexDef(0).Unique);
  EXPECT_FALSE(loaded.GetIndexDef(0).Temporary);
}

TEST(IndexDefsTest, FindIndexForFields) {
  TMVRFieldDefs fields;
  fields.AddField("Name", kString, 10);
  TMVRIndexDefs indexes;
  TMVRIndexDef& index = indexes.InternalAddCreated();
  index.SetObjectID(9);
  index.SetColumnCount(1);
  index.Columns(0).FieldName = "Name";
  index.Columns(0).CaseInsensitive = true;
  EXPECT_EQ(indexes.FindIndexForFields({"NAME"}, {"ASC"}, fields, 0, {"NO_CASE"}), 9);
  EXPECT_EQ(indexes.FindIndexForFields({"NAME"}, {"DESC"}, fields, 0, {""}), -1);
  EXPECT_EQ(indexes.FindIndexForFields({"NAME"}, {""}, fields, 0, {"CASE"}), -1);
  // The direction and case lists run parallel to the field names. One that is too short raises its
  // own code: 10276 for directions, 10277 for case.
  EXPECT_EQ(NativeCodeOf([&] { indexes.FindIndexForFields({"NAME"}, {}, fields, 0, {""}); }), 10276);
  EXPECT_EQ(NativeCodeOf([&] { indexes.FindIndexForFields({"NAME"}, {""}, fields, 0, {}); }), 10277);
}

// A name is stored as a size, a length byte and the characters, and the size includes the length
// byte: 5 for "baby". NOT NULL constraints write the size in one byte, UNIQUE ones in four, so an
// empty pair takes 2 or 5 bytes and the second pair starts at 19 or 22.
TEST(ConstraintDefsTest, StoredNameForms) {
  TMVRConstraintDefs constraints;
  TMVRConstraintDefNotNull& not_null = constraints.AddNotNull();
  not_null.Table.Name = "baby";
  TMVRConstraintDefUnique& unique = constraints.AddUnique();
  unique.Table.Name = "baby";
  const Bytes nn = SavedBytes([&](platform::TStream& s) { not_null.SaveToStream(s); });
  // head (1 + 0 + 4), three IDs, then pair 1 (empty: 1, 0), then pair 2.
  EXPECT_EQ(Bytes(nn.begin() + 5 + 12 + 2, nn.begin() + 5 + 12 + 2 + 6), (Bytes{5, 4, 'b', 'a', 'b', 'y'}));
  const Bytes un = SavedBytes([&](platform::TStream& s) { unique.SaveToStream(s); });
  EXPECT_EQ(Bytes(un.begin() + 5 + 12 + 5, un.begin() + 5 + 12 + 5 + 9),
            (Bytes{5, 0, 0, 0, 4, 'b', 'a', 'b', 'y'}));
}

TEST(ConstraintDefsTest, EveryTypeRoundTrips) {
  TMVRConstraintDefs constraints;
  auto& primary = constraints.AddPrimary();
  primary.SetName("C_PK$Id");
  primary.Object = {"PkIndex", 5};
  primary.KeyFields = {{"Id", 3}};
  constraints.AddUnique().KeyFields = {{"A", 1}, {"B", 2}};
  constraints.AddNotNull().Object = {"Name", 4};
  auto& check = constraints.AddCheck();
  check.MinValue.SetAsInteger(1);
  const Bytes bytes = SavedBytes([&](platform::TStream& s) { constraints.SaveToStream(s); });
  TMVRConstraintDefs loaded;
  loaded.LoadFromStream(*StreamOf(bytes));
  // Has to stop the test on a wrong count, since the lines below index up to 3. Their static_casts
  // are unchecked and rely on loading keeping the order in which the constraints were added.
  ASSERT_EQ(loaded.Count(), 4);
  EXPECT_EQ(loaded.Constraint(0).ConstraintType(), TMVRConstraintType::kPrimary);
  EXPECT_EQ(loaded.Constraint(0).Object, primary.Object);
  EXPECT_EQ(static_cast<TMVRConstraintDefUnique&>(loaded.Constraint(1)).KeyFields.size(), 2u);
  EXPECT_EQ(loaded.Constraint(2).Object.Name, "Name");
  EXPECT_EQ(static_cast<TMVRConstraintDefCheck&>(loaded.Constraint(3)).MinValue.AsInteger(), 1);
  EXPECT_TRUE(static_cast<TMVRConstraintDefCheck&>(loaded.Constraint(3)).MaxValue.IsNull());
  // Saving again and comparing bytes also covers what isn't checked one by one, such as the names
  // and IDs of the key fields.
  EXPECT_EQ(SavedBytes([&](platform::TStream& s) { loaded.SaveToStream(s); }), bytes);
}

TEST(ConstraintDefsTest, MalformedStreams) {
  TMVRConstraintDefs constraints;
  constraints.AddNotNull().Table.Name = "baby";
  Bytes bytes = SavedBytes([&](platform::TStream& s) { constraints.SaveToStream(s); });
  // Offsets count from the start of the list: count (4), type byte (1), head with empty name (5),
  // three IDs (12). The first name pair is therefore at 22, and the second pair's size and length
  // byte at 24 and 25. Setting byte 3 to 0x80 sets the sign bit of the count.
  const struct {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
    std::int32_t code;
  } cases[] = {
      {"type byte 1", 4, 1, 30316},
      {"type byte 5", 4, 5, 30316},
      {"stored size 0", 4 + 1 + 5 + 12, 0, project_errors::kMetadataMalformed},
      {"inner length above the stored size", 4 + 1 + 5 + 12 + 3, 5, project_errors::kMetadataMalformed},
      {"negative count", 3, 0x80, project_errors::kMetadataMalformed},
  };
  for (const auto& c : cases) {
    Bytes damaged = bytes;
    damaged[c.offset] = c.value;
    TMVRConstraintDefs loaded;
    EXPECT_EQ(NativeCodeOf([&] { loaded.LoadFromStream(*StreamOf(damaged)); }), c.code) << c.what;
  }
  // A length byte below the stored size names the first characters only.
  Bytes shorter = bytes;
  ASSERT_EQ(shorter[4 + 1 + 5 + 12 + 3], 4);
  // The stored size stays 5, so the reader must still step over the unused "y". Advancing by the
  // length byte would leave the rest of the stream one byte off.
  shorter[4 + 1 + 5 + 12 + 3] = 3;
  TMVRConstraintDefs loaded;
  loaded.LoadFromStream(*StreamOf(shorter));
  EXPECT_EQ(loaded.Constraint(0).Table.Name, "bab");
  // AddOfType raises the code its caller passes in, so this 30040 comes from the argument, where
  // the loader reports 30316 for the same type.
  EXPECT_EQ(NativeCodeOf([&] { constraints.AddOfType(1, 30040); }), 30040);
}

TEST(ConstraintDefsTest, GeneratedNames) {
  TMVRConstraintDefs constraints;
  constraints.AddNotNull().Object.Name = "Name";
  constraints.AddNotNull().Object.Name = "Name";
  constraints.AddCheck().Object.Name = "Age";
  // The number source must be asked only on a collision. The first name is free, so the second
  // gets 7; a call for every constraint would have made it 8.
  int next = 7;
  constraints.NameConstraints("baby", [&] { return next++; });
  EXPECT_EQ(constraints.Constraint(0).Name(), "$C_NotNull$baby$Name");
  EXPECT_EQ(constraints.Constraint(1).Name(), "$C_NotNull$baby$Name7");
  EXPECT_EQ(constraints.Constraint(2).Name(), "$C_Check$baby$Age");
  TMVRIndexDef index;
  index.Primary = true;
  index.SetColumnCount(2);
  index.Columns(0).FieldName = "A";
  index.Columns(1).FieldName = "B";
  EXPECT_EQ(TMVRConstraintDefs::IndexConstraintName(index), "C_PK$A$B");
}

TEST(TableMetadataTest, StreamRoundTripAndMissingRoots) {
  TMVRTableMetadata metadata;
  metadata.Fields.AddField("Id", 12);
  metadata.Fields.AddField("flash", kBlob);
  metadata.Constraints.AddNotNull().Object.Name = "Id";
  metadata.RecordPageIndexRoot = 3;
  metadata.BlobPageIndexRoot = 4;
  const Bytes bytes = SavedBytes([&](platform::TStream& s) { metadata.SaveToStream(s); });
  TMVRTableMetadata loaded;
  loaded.LoadFromStream(*StreamOf(bytes));
  EXPECT_EQ(loaded.RecordPageIndexRoot, 3);
  EXPECT_EQ(loaded.BlobPageIndexRoot, 4);
  // The test never calls CalculateLayout, so the layout must be ready after loading: one byte of
  // null flags, 4 for Id and 10 for the BLOB.
  EXPECT_EQ(loaded.Fields.RecordBufferSize(), 1 + 4 + 10);
  // The two roots are the last 8 bytes. These cuts leave none of them, three bytes of the first,
  // and all but the last byte of the second.
  for (std::size_t cut : {bytes.size() - 8, bytes.size() - 5, bytes.size() - 1}) {
    TMVRTableMetadata partial;
    EXPECT_EQ(NativeCodeOf([&] { partial.LoadFromStream(*StreamOf(bytes, cut)); }),
              project_errors::kReadPageIndexRoots);
  }
  // No prefix may pass as complete metadata, not even the empty one.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    TMVRTableMetadata partial;
    EXPECT_NE(NativeCodeOf([&] { partial.LoadFromStream(*StreamOf(bytes, cut)); }), 0) << cut;
  }
  Bytes longer = bytes;
  longer.push_back(0);
  TMVRTableMetadata trailing;
  EXPECT_EQ(NativeCodeOf([&] { trailing.LoadFromStream(*StreamOf(longer)); }),
            project_errors::kMetadataMalformed)
      << "nothing may follow the two roots";
}

TEST(TableStateTest, RoundTripAndTruncation) {
  TMVRTableState state;
  state.AutoincCounters = {5, 0, -1};
  state.ChangeCount = 9;
  state.RecordCount = 1234;
  const Bytes bytes = state.Save();
  // Counter count (4), three 64-bit counters (24), then four bytes each for the change count and
  // the record count.
  ASSERT_EQ(bytes.size(), 4u + 24 + 4 + 4);
  TMVRTableState loaded;
  loaded.Load(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(loaded.AutoincCounters, state.AutoincCounters);
  EXPECT_EQ(loaded.ChangeCount, 9);
  EXPECT_EQ(loaded.RecordCount, 1234);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_EQ(NativeCodeOf([&] { loaded.Load(bytes.data(), static_cast<std::int32_t>(cut)); }),
              project_errors::kTableStateTruncated);
  }
  Bytes huge = bytes;
  // Turns the counter count from 3 into 0x7F000003. At 8 bytes each that exceeds 32 bits, so the
  // count must be held against the bytes present before it is multiplied or used to allocate.
  huge[3] = 0x7F;
  EXPECT_EQ(NativeCodeOf([&] { loaded.Load(huge.data(), static_cast<std::int32_t>(huge.size())); }),
            project_errors::kTableStateTruncated);
}

}  // namespace
}  // namespace mvr

namespace mvr {
namespace {

// Damaged metadata streams fail with engine errors only: no other exception,
// no huge allocation, no read outside the stream.
TEST(TableMetadataTest, RandomDamageRaisesEngineErrorsOnly) {
  TMVRTableMetadata metadata;
  metadata.Fields.AddField("Id", 12).DefaultValue.SetAsInteger(5);
  metadata.Fields.AddField("Name", 2, 30).DefaultValue.SetAsString("none");
  metadata.Fields.AddField("flash", 31);
  TMVRIndexDef& index = metadata.Indexes.InternalAddCreated();
  index.SetName("ById");
  index.SetColumnCount(1);
  index.Columns(0).FieldName = "Id";
  metadata.Constraints.AddNotNull().Object.Name = "Id";
  metadata.Constraints.AddUnique().KeyFields = {{"Id", 1}};
  auto& check = metadata.Constraints.AddCheck();
  check.MinValue.SetAsInteger(0);
  const Bytes clean = SavedBytes([&](platform::TStream& s) { metadata.SaveToStream(s); });
  // The fixed seed makes each run damage the same bytes, so a failing round can be repeated.
  // Setting MVR_SANITIZED_RUN to any value cuts the rounds to a tenth.
  std::mt19937 random(99);
  const int rounds = std::getenv("MVR_SANITIZED_RUN") ? 300 : 3000;
  for (int round = 0; round < rounds; ++round) {
    Bytes damaged = clean;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      // The new byte may equal the old one, and two changes may hit the same place, so a round can
      // leave the metadata intact.
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    }
    TMVRTableMetadata loaded;
    // Loading may succeed or raise EMVRException. Any other exception type escapes the catch and
    // fails the test.
    try {
      loaded.LoadFromStream(*StreamOf(damaged));
    } catch (const EMVRException&) {
    }
  }
}

}  // namespace
}  // namespace mvr
