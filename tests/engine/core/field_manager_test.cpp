/*
 * Tests how field values move between a caller's typed variables, the in-memory record buffer and
 * the stored record, and how autoincrement counters advance. The fixture lays out nine fields and
 * starts each test from a buffer in which they are null. Tests then write a field, read it back or
 * inspect its bytes, using a fake session where sequence values are remembered. Error paths are
 * compared by numeric code.
 */
#include "engine/core/field_manager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "engine/common/byte_order.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/type_support.h"
#include "tests/engine/core/memory_page_store.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

// Stands in for a session that remembers the last generated value per object ID. With strict set,
// asking for a value it does not hold counts as an error; otherwise the manager falls back on its
// own counter.
class FakeSession final : public TMVRSequenceValues {
 public:
  void RememberLastValue(std::int32_t id, std::int64_t value) override { values[id] = value; }
  bool FindLastValue(std::int32_t id, std::int64_t& value) const override {
    auto it = values.find(id);
    // The output is left untouched when nothing is found, so callers must test the result.
    if (it == values.end()) return false;
    value = it->second;
    return true;
  }
  bool MissingValueIsError() const override { return strict; }
  std::map<std::int32_t, std::int64_t> values;
  bool strict = false;
};

class FieldManagerTest : public ::testing::Test {
 protected:
  // One field of each kind the conversions treat differently.
  FieldManagerTest() {
    auto& defs = manager_.FieldDefs();
    defs.AddField("s8", 5);         // 0
    defs.AddField("u32", 11);       // 1
    defs.AddField("single", 20);    // 2
    defs.AddField("extended", 22);  // 3
    defs.AddField("text", 2, 9);    // 4
    defs.AddField("wide", 4, 4);    // 5
    defs.AddField("blob", 31);      // 6
    defs.AddField("int", 7);        // 7
    defs.AddField("auto", 15);      // 8: the ninth field owns bit 0 of flag byte 1
    // Distinct IDs 100 to 108 keep the remembered values of different fields apart in the
    // session's map.
    for (std::int32_t i = 0; i < defs.Count(); ++i) defs.Field(i).SetObjectID(100 + i);
    // The layout comes first, because the buffer size and the field offsets used below result from
    // it.
    manager_.CalculateLayout();
    manager_.ResetCounters();
    record_.assign(static_cast<std::size_t>(manager_.RecordBufferSize()), 0);
    manager_.InitRecordBuffer(record_, true, &session_);
  }

  const TMVRFieldDefs& Defs() const { return manager_.FieldDefs(); }

  TMVRBaseFieldManager manager_;
  FakeSession session_;
  std::vector<std::uint8_t> record_;
};

TEST_F(FieldManagerTest, NewBufferReadsAllNull) {
  // Nine fields at one null bit each need two bytes. The unused bits of the second byte are set as
  // well, hence 0xFF below.
  EXPECT_EQ(Defs().NullFlagBytes(), 2);
  EXPECT_EQ(record_[0], 0xFF);
  EXPECT_EQ(record_[1], 0xFF);
  for (std::int32_t i = 0; i < Defs().Count(); ++i) {
    // A null destination asks just whether the field has a value.
    EXPECT_FALSE(TMVRBaseFieldManager::ReadRecordField(i, Defs(), nullptr, record_)) << i;
  }
  std::int32_t value = 5;
  TMVRBaseFieldManager::WriteRecordField(8, Defs(), &value, record_);
  EXPECT_EQ(record_[1] & 1, 0) << "field 8 is bit 0 of the second byte";
}

TEST_F(FieldManagerTest, WideningsAndNarrowings) {
  // Callers pass this field as 16 bits although it is stored in one byte, so -1 becomes 0xFF and
  // must be sign-extended when read.
  const std::int16_t minus_one = -1;
  TMVRBaseFieldManager::WriteRecordField(0, Defs(), &minus_one, record_);
  EXPECT_EQ(record_[static_cast<std::size_t>(Defs().Field(0).MemoryOffset)], 0xFF);
  std::int16_t s8 = 0;
  ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(0, Defs(), &s8, record_));
  EXPECT_EQ(s8, -1);

  // 0xFFFFFFFF does not fit a signed 32-bit variable, so the caller's side is 64 bits wide. Sign
  // extension on reading would give -1 here.
  const std::int64_t big = 0xFFFFFFFF;
  TMVRBaseFieldManager::WriteRecordField(1, Defs(), &big, record_);
  std::int64_t u32 = 0;
  ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(1, Defs(), &u32, record_));
  EXPECT_EQ(u32, 4294967295);

  const double third = 1.0 / 3.0;
  TMVRBaseFieldManager::WriteRecordField(2, Defs(), &third, record_);
  double single = 0;
  ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(2, Defs(), &single, record_));
  // A third is not exact in either width, so the expected value goes through float too; comparing
  // with the original double would fail.
  EXPECT_EQ(single, static_cast<double>(static_cast<float>(third)));

  // An x87 extended has a wider exponent and significand than a double, so the round trip must be
  // exact. 4.9e-324 is the smallest positive double, subnormal there but within the normal range
  // of the wider format. NaN is tested separately below because it does not equal itself.
  for (double value : {third, -2.5e300, 4.9e-324, 0.0, std::numeric_limits<double>::infinity()}) {
    TMVRBaseFieldManager::WriteRecordField(3, Defs(), &value, record_);
    double extended = 0;
    ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(3, Defs(), &extended, record_));
    EXPECT_EQ(extended, value);
  }
  // 1.0 as an x87 extended: explicit integer bit, exponent 16383.
  const std::uint8_t one[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(table_types::ExtendedToDouble(one), 1.0);
  // The top exponent with significand byte 0xC0 is a NaN; with 0x80 it would be infinity.
  EXPECT_TRUE(std::isnan(table_types::ExtendedToDouble(
      std::array<std::uint8_t, 10>{0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F}.data())));
}

TEST_F(FieldManagerTest, EmptyStringsAreNull) {
  char text[10] = "hello";
  TMVRBaseFieldManager::WriteRecordField(4, Defs(), text, record_);
  char out[10] = {};
  ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(4, Defs(), out, record_));
  EXPECT_STREQ(out, "hello");
  char empty[10] = {};
  // Writing an empty string over "hello" must set the null flag again and not store a string of
  // length zero.
  TMVRBaseFieldManager::WriteRecordField(4, Defs(), empty, record_);
  EXPECT_FALSE(TMVRBaseFieldManager::ReadRecordField(4, Defs(), out, record_));
  // The first character alone decides: a leading terminator makes the value null whatever follows
  // it.
  char16_t wide[5] = {0, u'x'};
  TMVRBaseFieldManager::WriteRecordField(5, Defs(), wide, record_);
  EXPECT_FALSE(TMVRBaseFieldManager::ReadRecordField(5, Defs(), nullptr, record_));
}

TEST_F(FieldManagerTest, BlobFieldsNeverCopy) {
  // Ten bytes whose last four are the reference that the stored form leaves out.
  std::uint8_t location[10] = {7, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4};
  TMVRBaseFieldManager::WriteRecordField(6, Defs(), location, record_);
  std::uint8_t out[10] = {};
  // The result still tells that the field is not null, though the output buffer stays as it was.
  EXPECT_TRUE(TMVRBaseFieldManager::ReadRecordField(6, Defs(), out, record_));
  EXPECT_EQ(out[0], 0) << "nothing copied";
}

// The stored form has no place for the last four bytes of a blob field, so they return as zeros
// while the other fields survive unchanged.
TEST_F(FieldManagerTest, LayoutRoundTripDropsBlobReference) {
  std::uint8_t location[10] = {7, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4};
  TMVRBaseFieldManager::WriteRecordField(6, Defs(), location, record_);
  const std::int32_t value = 1234567;
  TMVRBaseFieldManager::WriteRecordField(7, Defs(), &value, record_);
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(manager_.StoredRecordSize()));
  manager_.BufferToStored(record_, stored);
  // The 0xAA fill makes any byte that StoredToBuffer fails to write show up in the comparisons
  // below.
  std::vector<std::uint8_t> back(record_.size(), 0xAA);
  manager_.StoredToBuffer(stored, back);
  const auto blob = static_cast<std::size_t>(Defs().Field(6).MemoryOffset);
  EXPECT_EQ(std::vector<std::uint8_t>(back.begin() + blob + 6, back.begin() + blob + 10),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  std::vector<std::uint8_t> again(stored.size());
  manager_.BufferToStored(back, again);
  EXPECT_EQ(again, stored);
  EXPECT_FALSE(manager_.RecordsEqual(record_, back)) << "the reference differs";
  // Clearing the same four bytes in the original removes the one difference, which shows that the
  // other fields came back equal.
  std::memset(record_.data() + blob + 6, 0, 4);
  EXPECT_TRUE(manager_.RecordsEqual(record_, back));

  EXPECT_EQ(NativeCodeOf([&] { manager_.StoredToBuffer(std::span(stored).first(3), back); }),
            project_errors::kRecordBufferTooSmall);
}

TEST_F(FieldManagerTest, FieldNumberAndSlotErrors) {
  std::int32_t value = 0;
  // Valid field numbers are 0 to 8. Reading and writing report a bad number with different codes.
  EXPECT_EQ(NativeCodeOf([&] { TMVRBaseFieldManager::ReadRecordField(9, Defs(), &value, record_); }), 10000);
  EXPECT_EQ(NativeCodeOf([&] { TMVRBaseFieldManager::ReadRecordField(-1, Defs(), &value, record_); }), 10000);
  EXPECT_EQ(NativeCodeOf([&] { TMVRBaseFieldManager::WriteRecordField(9, Defs(), &value, record_); }), 10004);
  // Field 7 lies beyond the first 8 bytes, so the slot must be checked against the span before it
  // is read.
  EXPECT_EQ(NativeCodeOf([&] {
              TMVRBaseFieldManager::ReadRecordField(7, Defs(), &value, std::span(record_).first(8));
            }),
            10002);
}

TEST_F(FieldManagerTest, DefaultsFillNewBuffers) {
  auto& defs = manager_.FieldDefs();
  defs.Field(7).DefaultValue.SetAsSmallInt(42);  // converted to the field's INTEGER
  // The field holds 9 characters plus a terminator, so a longer default is cut after "a very lo".
  defs.Field(4).DefaultValue.SetAsString("a very long default");
  manager_.InitRecordBuffer(record_, true, &session_);
  std::int32_t value = 0;
  ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(7, Defs(), &value, record_));
  EXPECT_EQ(value, 42);
  char text[10] = {};
  ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(4, Defs(), text, record_));
  EXPECT_STREQ(text, "a very lo") << "cut to the field, terminator kept";
  EXPECT_FALSE(TMVRBaseFieldManager::ReadRecordField(0, Defs(), nullptr, record_))
      << "null default stays null";
  // With the second argument false the defaults are not applied and the field is null again.
  manager_.InitRecordBuffer(record_, false, &session_);
  EXPECT_FALSE(TMVRBaseFieldManager::ReadRecordField(7, Defs(), nullptr, record_));
}

TEST_F(FieldManagerTest, AutoincrementCounters) {
  auto& field = manager_.FieldDefs().Field(8);
  // An increment of 0 counts in steps of 1, as the expected 1, 2, 3 show. After the maximum of 3
  // the cycle goes on at 0.
  field.AutoincIncrement = 0;
  field.AutoincMaxValue = 3;
  field.AutoincCycled = true;
  std::vector<std::int64_t> values;
  for (int i = 0; i < 5; ++i) values.push_back(manager_.GetNextAutoincValue(8));
  EXPECT_EQ(values, (std::vector<std::int64_t>{1, 2, 3, 0, 1}));
  field.AutoincCycled = false;
  // Puts the counter at its maximum with cycling off. A refused call must leave the counter alone,
  // or the second call would behave differently.
  manager_.AutoincCounters()[8] = 3;
  EXPECT_EQ(NativeCodeOf([&] { manager_.GetNextAutoincValue(8); }), 20160);
  EXPECT_EQ(NativeCodeOf([&] { manager_.GetNextAutoincValue(8); }), 20160) << "fails the same way again";
  EXPECT_EQ(NativeCodeOf([&] { manager_.GetNextAutoincValue(9); }), 30402);
  // Field 8 still exists but its counter does not, which has a code of its own, apart from that
  // for a bad field number.
  manager_.AutoincCounters().resize(8);
  EXPECT_EQ(NativeCodeOf([&] { manager_.GetNextAutoincValue(8); }), 30403);

  // Near the int64 end the sum itself would overflow.
  manager_.ResetCounters();
  field.AutoincMaxValue = std::numeric_limits<std::int64_t>::max();
  manager_.AutoincCounters()[8] = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(NativeCodeOf([&] { manager_.GetNextAutoincValue(8); }), 20160);
}

TEST_F(FieldManagerTest, AssignAutoincValuesGeneratesAndFollows) {
  // A maximum of 0 must not act as a limit, or the first value, 1, would already exceed it.
  manager_.FieldDefs().Field(8).AutoincMaxValue = 0;
  // The field is null at this point, so a value is generated, written to the record and remembered
  // in the session.
  manager_.AssignAutoincValues(&session_, record_);
  std::int32_t value = 0;
  ASSERT_TRUE(TMVRBaseFieldManager::ReadRecordField(8, Defs(), &value, record_));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(manager_.GetLastAutoincValue(&session_, 8), 1);
  value = 50;
  TMVRBaseFieldManager::WriteRecordField(8, Defs(), &value, record_);
  manager_.AssignAutoincValues(&session_, record_);
  EXPECT_EQ(manager_.AutoincCounters()[8], 50) << "an explicit value above the counter moves it";
  value = 10;
  TMVRBaseFieldManager::WriteRecordField(8, Defs(), &value, record_);
  manager_.AssignAutoincValues(&session_, record_);
  EXPECT_EQ(manager_.AutoincCounters()[8], 50) << "one below leaves it";

  // This session has generated nothing. In strict mode that raises 30012; otherwise the answer is
  // the table's counter, 50, and 0 for field 7, whose counter has not moved.
  FakeSession strict;
  strict.strict = true;
  EXPECT_EQ(NativeCodeOf([&] { manager_.GetLastAutoincValue(&strict, 8); }), 30012);
  strict.strict = false;
  EXPECT_EQ(manager_.GetLastAutoincValue(&strict, 8), 50);
  EXPECT_EQ(manager_.GetLastAutoincValue(&strict, 7), 0);
}

TEST_F(FieldManagerTest, CountersAndBlobChecks) {
  manager_.AutoincCounters() = {0, 0, 0, 0, 0, 0, 0, 0, 77};
  std::vector<std::uint8_t> out;
  manager_.SaveCounters(out);
  manager_.ResetCounters();
  std::int32_t offset = 0;
  manager_.LoadCounters(out.data(), static_cast<std::int32_t>(out.size()), offset);
  // The offset moves past the bytes read, so a caller can go on with whatever follows the
  // counters.
  EXPECT_EQ(offset, static_cast<std::int32_t>(out.size()));
  EXPECT_EQ(manager_.AutoincCounters()[8], 77);
  offset = 0;
  // Nine 64-bit counters take at least 72 bytes, so 20 cannot hold them.
  EXPECT_EQ(NativeCodeOf([&] { manager_.LoadCounters(out.data(), 20, offset); }),
            project_errors::kTableStateTruncated);

  EXPECT_TRUE(manager_.HasBlobFields());
  // A blob field without a block size turns the simple query into an error.
  manager_.FieldDefs().Field(6).BlobBlockSize = 0;
  EXPECT_EQ(NativeCodeOf([&] { manager_.HasBlobFields(); }), 10421);
}

}  // namespace
}  // namespace mvr
