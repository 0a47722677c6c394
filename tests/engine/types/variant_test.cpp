/*
 * Checks a typed value holder through its setters, getters and stream format. A stored value is a
 * type byte, a null flag and, when the flag is 0, a 4-byte little-endian size followed by that
 * many data bytes. Tests compare the written bytes with literals, read them back, and feed damaged
 * or truncated input to see which field's error code is raised. Others pin down ownership: when a
 * variant holds its own bytes, when it points at someone else's, and when its buffer is reused.
 */
#include "engine/types/variant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/project_errors.h"
#include "engine/compression/memory_stream.h"
#include "tests/engine/common/native_error.h"

namespace mvr {
namespace {

using test::CodeOf;
using test::MessageOf;
using B = TMVRBaseDataType;
using Bytes = std::vector<std::uint8_t>;

// Returns a copy, since the stream and its memory end with this call.
Bytes Written(const TMVRVariant& variant) {
  TMVRMemoryStream stream;
  variant.WriteToStream(stream);
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Writing leaves the position at the end, so the stream is rewound before the reader gets it.
// Empty input skips the write, because data() of an empty vector may be null.
std::unique_ptr<TMVRMemoryStream> StreamOf(const Bytes& bytes) {
  auto stream = std::make_unique<TMVRMemoryStream>();
  if (!bytes.empty()) stream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Accepts at most `capacity` bytes in all, then reports short writes.
class LimitedStream : public platform::TStream {
 public:
  explicit LimitedStream(std::int32_t capacity) : capacity_(capacity) {}
  void SetSize64(std::int64_t) override {}
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  // Takes what still fits and reports that count, so a caller notices the failure only by
  // comparing it with the count it asked for. written_ cannot pass capacity_, which keeps the
  // difference from going negative.
  std::int32_t Write(const void*, std::int32_t count) override {
    const std::int32_t n = std::min(count, capacity_ - written_);
    written_ += n;
    return n;
  }
  using TStream::Seek;
  // Ignores the requested offset and reports the bytes accepted so far; the stream can only be
  // written forward.
  std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return written_; }

 private:
  // Total budget across all writes, not a limit on each one.
  std::int32_t capacity_;
  std::int32_t written_ = 0;
};

TEST(VariantTest, NewVariantIsNullAndWritesTwoBytes) {
  TMVRVariant variant(B::kInteger);
  EXPECT_TRUE(variant.IsNull());
  EXPECT_EQ(variant.NullFlag(), 255);
  // A null value is just its type and the flag 255, with no size or data. The type survives, so 7
  // is still an integer after storing.
  EXPECT_EQ(Written(variant), (Bytes{7, 255}));
  EXPECT_EQ(Written(TMVRVariant()), (Bytes{0, 255}));
  EXPECT_EQ(MessageOf([&] { variant.CheckNotNull(); }), "Value is Null - Native error: 30016");
}

TEST(VariantTest, StoredFormatOfEachTypedValue) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(TMVRVariant&);
    Bytes expected;
  };
  // In the first row, 7 is the type, 0 says not null, 4 0 0 0 is the size and 4 3 2 1 is
  // 0x01020304 with its low byte first. The 0.5 in the date and time rows is noon on day 0: day
  // 693594 is 0x000A955A and 43200000 ms is 0x02932E00. String sizes include the terminator, one
  // byte for narrow text and two for wide.
  const Case cases[] = {
      {"integer", [](TMVRVariant& v) { v.SetAsInteger(0x01020304); }, {7, 0, 4, 0, 0, 0, 4, 3, 2, 1}},
      {"shortint", [](TMVRVariant& v) { v.SetAsShortInt(-2); }, {5, 0, 1, 0, 0, 0, 0xFE}},
      {"smallint", [](TMVRVariant& v) { v.SetAsSmallInt(-2); }, {6, 0, 2, 0, 0, 0, 0xFE, 0xFF}},
      {"largeint",
       [](TMVRVariant& v) { v.SetAsLargeInt(-1); },
       {8, 0, 8, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255}},
      {"byte", [](TMVRVariant& v) { v.SetAsByte(200); }, {9, 0, 1, 0, 0, 0, 200}},
      {"word", [](TMVRVariant& v) { v.SetAsWord(0xABCD); }, {10, 0, 2, 0, 0, 0, 0xCD, 0xAB}},
      {"cardinal",
       [](TMVRVariant& v) { v.SetAsCardinal(0xFFFFFFFEu); },
       {11, 0, 4, 0, 0, 0, 0xFE, 255, 255, 255}},
      {"single", [](TMVRVariant& v) { v.SetAsSingle(1.0f); }, {12, 0, 4, 0, 0, 0, 0, 0, 0x80, 0x3F}},
      {"float", [](TMVRVariant& v) { v.SetAsFloat(1.0); }, {13, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"extended",
       [](TMVRVariant& v) { v.SetAsExtended(DoubleToExtended(1.0)); },
       {14, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {"date", [](TMVRVariant& v) { v.SetAsDateValue(0.5); }, {15, 0, 4, 0, 0, 0, 0x5A, 0x95, 0x0A, 0x00}},
      {"time", [](TMVRVariant& v) { v.SetAsTimeValue(0.5); }, {16, 0, 4, 0, 0, 0, 0x00, 0x2E, 0x93, 0x02}},
      {"datetime",
       [](TMVRVariant& v) { v.SetAsDateTimeValue(0.5); },
       {17, 0, 8, 0, 0, 0, 0x5A, 0x95, 0x0A, 0x00, 0x00, 0x2E, 0x93, 0x02}},
      {"logical", [](TMVRVariant& v) { v.SetAsLogical(true); }, {21, 0, 2, 0, 0, 0, 1, 0}},
      {"currency",
       [](TMVRVariant& v) { v.SetAsCurrency(-2.0); },
       {22, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
      {"string", [](TMVRVariant& v) { v.SetAsString("ab"); }, {3, 0, 3, 0, 0, 0, 'a', 'b', 0}},
      {"widestring",
       [](TMVRVariant& v) { v.SetAsWideString(u"a\u4E2D"); },
       {4, 0, 6, 0, 0, 0, 'a', 0, 0x2D, 0x4E, 0, 0}},
      {"blob",
       [](TMVRVariant& v) {
         // The setter appends a closing zero byte, so three bytes are stored with size 4. The zero
         // inside the data does not end it.
         v.SetAsBlob(Bytes{1, 0, 2});
       },
       {18, 0, 4, 0, 0, 0, 1, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    // A fresh variant has no type yet, so it takes on the type of the setter that is called.
    TMVRVariant variant;
    c.set(variant);
    EXPECT_FALSE(variant.IsNull()) << c.name;
    EXPECT_EQ(Written(variant), c.expected) << c.name;
    // And back: the bytes read are the bytes written.
    auto stream = StreamOf(c.expected);
    TMVRVariant read;
    read.ReadFromStream(*stream);
    EXPECT_EQ(Written(read), c.expected) << c.name;
    // Reading must stop exactly at the end of the value, or whatever follows it in a stream would
    // be misread.
    EXPECT_EQ(stream->Position(), static_cast<std::int64_t>(c.expected.size())) << c.name;
  }
}

TEST(VariantTest, TypedValuesReadBack) {
  TMVRVariant variant;
  variant.SetAsInteger(-123456);
  EXPECT_EQ(variant.AsInteger(), -123456);
  TMVRVariant wide;
  wide.SetAsWideString(u"h\u00E9llo");
  EXPECT_EQ(wide.AsWideString(), u"h\u00E9llo");
  // The length is in characters without the terminator, so five wide units count as 5 even though
  // they occupy ten bytes.
  EXPECT_EQ(wide.DataLength(), 5);
  TMVRVariant text;
  text.SetAsString("hello");
  EXPECT_EQ(text.AsString(), "hello");
  EXPECT_EQ(text.DataLength(), 5);
  TMVRVariant stamp;
  // The stamp is a day number and milliseconds since midnight: 2024-02-29 and 13:45:10.250.
  stamp.SetAsDateTime({738945, 49510250});
  EXPECT_EQ(stamp.AsDateTime(), (TMVRDateTimeStamp{738945, 49510250}));
  EXPECT_EQ(stamp.AsString(), "2024-02-29T13:45:10.250");
  TMVRVariant when;
  when.SetAsDateTimeValue(-1.25);
  // The value is held as day 693593 and 21600000 ms, and the getter has to rebuild the negative
  // fraction from these.
  EXPECT_EQ(when.AsDateTimeValue(), -1.25);
  TMVRVariant blob;
  blob.SetAsBlob(Bytes{'x', 'y'});
  // The getter leaves out the closing zero that the setter added, so callers get back what they
  // put in.
  EXPECT_EQ(blob.AsBlob(), (Bytes{'x', 'y'}));
  EXPECT_EQ(blob.AsString(), "xy");  // its bytes except the closing one
  TMVRVariant ext;
  ext.SetAsExtended(DoubleToExtended(0.1));
  // EXTENDED has more precision than a double, so the trip there and back changes nothing.
  EXPECT_EQ(ext.AsFloat(), 0.1);
  // -1 says that a character length does not apply to this type; a null string gives the same
  // answer below.
  EXPECT_EQ(ext.DataLength(), -1);
}

TEST(VariantTest, EmptyStringLeavesVariantNull) {
  TMVRVariant variant;
  variant.SetAsString("");
  EXPECT_TRUE(variant.IsNull());
  // The type is recorded although there is no value.
  EXPECT_EQ(variant.DataType(), B::kString);
  // Text getters treat null as empty text, while numeric getters raise 30016, since no number
  // could stand for "no value".
  EXPECT_EQ(variant.AsString(), "");
  EXPECT_EQ(variant.AsWideString(), u"");
  EXPECT_EQ(CodeOf([&] { variant.AsInteger(); }), 30016);
  EXPECT_EQ(variant.DataLength(), -1);
  EXPECT_EQ(Written(variant), (Bytes{3, 255}));
  // A string that had a value becomes null again.
  variant.SetAsString("x");
  EXPECT_FALSE(variant.IsNull());
  // The variant is already a string, so the wide text goes through conversion to that type, and
  // empty text still ends as null.
  variant.SetAsWideString(u"");
  EXPECT_TRUE(variant.IsNull());
}

TEST(VariantTest, SettingConvertsToTheVariantsType) {
  TMVRVariant variant(B::kSmallInt);
  // A variant that already has a type keeps it and converts the incoming value: 1234 is stored as
  // the two bytes D2 04.
  variant.SetAsLargeInt(1234);
  EXPECT_EQ(variant.DataType(), B::kSmallInt);
  EXPECT_EQ(Written(variant), (Bytes{6, 0, 2, 0, 0, 0, 0xD2, 0x04}));
  // Out of range is an error and never a wrapped value; the variant is left null.
  EXPECT_EQ(CodeOf([&] { variant.SetAsLargeInt(70000); }), project_errors::kConversionOutOfRange);
  EXPECT_TRUE(variant.IsNull());
  // The failed set above left the type in place, so this text is parsed as a small integer.
  variant.SetAsString(" -7 ");
  EXPECT_EQ(variant.AsSmallInt(), -7);
  EXPECT_EQ(variant.AsString(), "-7");
  EXPECT_EQ(variant.AsFloat(), -7.0);
  // Getters convert under the same range rules: -7 has no unsigned byte form and is not returned
  // as 249.
  EXPECT_EQ(CodeOf([&] { variant.AsByte(); }), project_errors::kConversionOutOfRange);
  EXPECT_EQ(CodeOf([&] { variant.SetAsString("seven"); }), project_errors::kInvalidTextValue);

  TMVRVariant date(B::kDate);
  date.SetAsString("2024-02-29");
  EXPECT_EQ(date.AsDate(), 738945);
  // A date read as a datetime gets midnight as its time.
  EXPECT_EQ(date.AsDateTime(), (TMVRDateTimeStamp{738945, 0}));
  EXPECT_EQ(CodeOf([&] { date.AsInteger(); }), project_errors::kConversionNotSupported);
}

TEST(VariantTest, SameFixedTypeOverwritesOwnedBytesInPlace) {
  TMVRVariant variant;
  variant.SetAsInteger(1);
  // Kept to prove that the next set writes into the same allocation. Borrowers depend on this, as
  // they hold the address and not a copy.
  const std::uint8_t* data = variant.Data();
  variant.SetAsInteger(2);
  EXPECT_EQ(variant.Data(), data);
  EXPECT_EQ(variant.AsInteger(), 2);
  // A string is always replaced.
  variant.Clear(B::kString);
  variant.SetAsString("ab");
  EXPECT_EQ(variant.AsString(), "ab");
  variant.SetAsString("abcdef");
  EXPECT_EQ(variant.AsString(), "abcdef");
  // Six characters plus the terminator.
  EXPECT_EQ(variant.DataSize(), 7);
}

TEST(VariantTest, AssignCopiesOrBorrows) {
  TMVRVariant source;
  source.SetAsLargeInt(42);
  TMVRVariant copy;
  copy.Assign(source, /*copy=*/true);
  TMVRVariant borrow;
  // A borrower stores the source's address, so the source and its bytes must outlive it.
  borrow.Assign(source, /*copy=*/false);
  EXPECT_FALSE(copy.Borrowed());
  EXPECT_NE(copy.Data(), source.Data());
  EXPECT_TRUE(borrow.Borrowed());
  EXPECT_EQ(borrow.Data(), source.Data());
  EXPECT_EQ(copy.AsLargeInt(), 42);
  EXPECT_EQ(borrow.AsLargeInt(), 42);
  source.SetAsLargeInt(43);  // same type, owned: in place, so the borrower sees it
  EXPECT_EQ(borrow.AsLargeInt(), 43);
  EXPECT_EQ(copy.AsLargeInt(), 42);
  // Setting a borrowing variant gives it bytes of its own.
  borrow.SetAsLargeInt(7);
  EXPECT_FALSE(borrow.Borrowed());
  EXPECT_EQ(source.AsLargeInt(), 43);
  // Assigning a null variant gives a null variant of its type.
  TMVRVariant null_source(B::kDate);
  // The copy held 42 before; assigning null discards both the value and the old type.
  copy.Assign(null_source, true);
  EXPECT_TRUE(copy.IsNull());
  EXPECT_EQ(copy.DataType(), B::kDate);
}

TEST(VariantTest, SetRawAndCopyDataTo) {
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  TMVRVariant variant;
  // Without copying, the variant points straight into the caller's array, which must stay alive
  // for as long as the variant uses it.
  variant.SetRaw(bytes, 4, /*copy=*/false, B::kInteger);
  EXPECT_TRUE(variant.Borrowed());
  EXPECT_EQ(variant.Data(), bytes);
  variant.SetRaw(bytes, 4, /*copy=*/true, B::kInteger);
  EXPECT_FALSE(variant.Borrowed());
  const std::uint8_t* owned = variant.Data();
  const std::uint8_t other[4] = {9, 9, 9, 9};
  variant.SetRaw(other, 4, /*copy=*/true, B::kCardinal);  // same size: buffer reused
  EXPECT_EQ(variant.Data(), owned);
  EXPECT_EQ(variant.DataType(), B::kCardinal);
  std::uint8_t out[8] = {};
  // The second argument is the room in the destination, and 4 is just enough for the stored size.
  EXPECT_TRUE(variant.CopyDataTo(out, 4));
  EXPECT_EQ(std::memcmp(out, other, 4), 0);
  // A negative room switches the size check off, so the caller must know that the destination is
  // large enough.
  EXPECT_TRUE(variant.CopyDataTo(out, -1));
  // Too little room raises an error instead of delivering part of the value.
  EXPECT_EQ(MessageOf([&] { variant.CopyDataTo(out, 3); }), "Buffer size exceeded - Native error: 20056");
  EXPECT_EQ(CodeOf([&] { variant.SetRaw(bytes, -1, true, B::kInteger); }),
            project_errors::kVariantSizeMismatch);
  // Zero bytes make the variant null even for a fixed-width type, and copying from it then returns
  // false.
  variant.SetRaw(bytes, 0, true, B::kInteger);
  EXPECT_TRUE(variant.IsNull());
  EXPECT_FALSE(variant.CopyDataTo(out, 8));
  // A one-byte string (the terminator alone) has nothing to copy.
  const char empty[1] = {0};
  variant.SetRaw(empty, 1, true, B::kString);
  // Bytes set raw are not null merely because the text is empty, unlike SetAsString(""), which
  // leaves the variant null.
  EXPECT_FALSE(variant.IsNull());
  EXPECT_FALSE(variant.CopyDataTo(out, 8));
  EXPECT_EQ(variant.DataLength(), 0);
}

TEST(VariantTest, ReadsNonNullValueOfStoredBytes) {
  // The trailing 0xEE is not part of the value. The position must end at 10, which is 6 header
  // bytes plus 4 data bytes.
  auto stream = StreamOf({7, 0, 4, 0, 0, 0, 1, 2, 3, 4, 0xEE});
  TMVRVariant variant;
  variant.SetAsString("previous");
  variant.ReadFromStream(*stream);
  EXPECT_FALSE(variant.IsNull());
  EXPECT_EQ(variant.DataType(), B::kInteger);
  EXPECT_EQ(variant.AsInteger(), 0x04030201);
  EXPECT_EQ(stream->Position(), 10);
}

TEST(VariantTest, NonZeroNullFlagEndsTheValue) {
  // Any nonzero flag means null, not just the 255 that is written. The four size bytes stay
  // unread, so the position ends at 2, and writing the variant again produces 255.
  auto stream = StreamOf({7, 1, 4, 0, 0, 0});
  TMVRVariant variant;
  variant.SetAsInteger(5);
  variant.ReadFromStream(*stream);
  EXPECT_TRUE(variant.IsNull());
  EXPECT_EQ(variant.DataType(), B::kInteger);
  EXPECT_EQ(stream->Position(), 2);
  EXPECT_EQ(Written(variant), (Bytes{7, 255}));
  // Flag 0 with size 0 holds nothing: null, and nothing is allocated.
  auto empty = StreamOf({3, 0, 0, 0, 0, 0});
  variant.ReadFromStream(*empty);
  EXPECT_TRUE(variant.IsNull());
  EXPECT_EQ(empty->Position(), 6);
}

TEST(VariantTest, MalformedStreamsRaiseTheFieldsCode) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::int32_t code;
  };
  // The codes run in field order: type 10183, null flag 10184, size 10185, data 10186. The sizes
  // in the last three rows decode to -1, 2147483647 and 65536, and each is reported as a data
  // error because the size field itself was read in full.
  const Case cases[] = {
      {"empty", {}, 10183},
      {"no null flag", {7}, 10184},
      {"short size", {7, 0, 4, 0}, 10185},
      {"short data", {7, 0, 4, 0, 0, 0, 1, 2, 3}, 10186},
      {"negative size", {7, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, 10186},
      {"huge size", {3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, 10186},
      {"size past end", {3, 0, 0x00, 0x00, 0x01, 0x00, 'a', 0}, 10186},
  };
  for (const Case& c : cases) {
    auto stream = StreamOf(c.bytes);
    TMVRVariant variant;
    // Starts with a value so that the null check below proves the old one was dropped when the
    // read failed.
    variant.SetAsInteger(1);
    EXPECT_EQ(CodeOf([&] { variant.ReadFromStream(*stream); }), c.code) << c.name;
    EXPECT_TRUE(variant.IsNull()) << c.name;  // emptied first
  }
  auto stream = StreamOf({3, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0});
  TMVRVariant variant;
  // Position 6 is just after the header. With 8 bytes in the stream, 2 remain for a block that
  // claims 2147483647.
  EXPECT_EQ(
      MessageOf([&] { variant.ReadFromStream(*stream); }),
      "Cannot read from stream. Position = 6, Stream size = 8, Block size = 2147483647, Bytes Read = 2 - "
      "Native error: 10186");
}

TEST(VariantTest, HugeStoredSizeAllocatesNothing) {
  TMVRMemoryManager& memory = TMVRMemoryManager::Instance();
  // The memory manager is shared by the whole process, so its limit is saved here and put back at
  // the end for later tests.
  const std::size_t old_limit = memory.Limit();
  auto stream = StreamOf({24, 0, 0x00, 0x00, 0x00, 0x40, 1, 2, 3});
  // Leaves 4096 bytes of headroom, while the stored size 0x40000000 asks for 1 GiB. An attempt to
  // allocate it would raise 30286 instead of the expected 10186.
  memory.SetLimit(memory.InUse() + 4096);
  TMVRVariant variant;
  // The size is refused before any allocation, so the limit (30286) is never reached.
  EXPECT_EQ(CodeOf([&] { variant.ReadFromStream(*stream); }), 10186);
  memory.SetLimit(old_limit);
}

TEST(VariantTest, CallersCodesNameTheShortField) {
  // The codes are given in stream order: type, null flag, size, data. The inputs below each stop
  // short in one of those fields.
  const TMVRVariantStreamCodes codes{501, 502, 503, 504};
  for (const auto& [bytes, code] : std::vector<std::pair<Bytes, std::int32_t>>{
           {{}, 501}, {{1}, 502}, {{1, 0, 1}, 503}, {{1, 0, 2, 0, 0, 0, 'a'}, 504}}) {
    auto stream = StreamOf(bytes);
    TMVRVariant variant;
    EXPECT_EQ(CodeOf([&] { variant.ReadFromStream(*stream, codes); }), code);
  }
  TMVRVariant value;
  value.SetAsInteger(9);
  // The capacities cut the 10-byte value inside successive fields: 0 refuses the type, 1 the flag,
  // 3 leaves one of four size bytes, and 8 leaves two of four data bytes.
  for (const auto& [capacity, code] :
       std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 10179}, {1, 10180}, {3, 10181}, {8, 10182}}) {
    LimitedStream stream(capacity);
    EXPECT_EQ(CodeOf([&] { value.WriteToStream(stream); }), code) << capacity;
  }
  // Exactly enough for 1 + 1 + 4 + 4 bytes; code 0 means that nothing was raised.
  LimitedStream room(10);
  EXPECT_EQ(CodeOf([&] { value.WriteToStream(room); }), 0);
}

TEST(VariantTest, GettersNeverCopyPastTheStoredSize) {
  // A stored INTEGER whose size is not 4: longer raises 20056, shorter the project code.
  auto longer = StreamOf({7, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  TMVRVariant variant;
  // Reading accepts a size that does not match the type; the mismatch surfaces when a getter is
  // called.
  variant.ReadFromStream(*longer);
  EXPECT_EQ(CodeOf([&] { variant.AsInteger(); }), 20056);
  auto shorter = StreamOf({7, 0, 2, 0, 0, 0, 1, 2});
  variant.ReadFromStream(*shorter);
  EXPECT_EQ(CodeOf([&] { variant.AsInteger(); }), project_errors::kVariantSizeMismatch);
  // Asking for another type goes through conversion, which rejects the two-byte source with the
  // same code.
  EXPECT_EQ(CodeOf([&] { variant.AsLargeInt(); }), project_errors::kVariantSizeMismatch);
  // Setting a value of its own type replaces the odd-sized bytes instead of writing past them.
  variant.SetAsInteger(77);
  EXPECT_EQ(variant.DataSize(), 4);
  EXPECT_EQ(variant.AsInteger(), 77);
  // A stored string without its terminator reads only its own bytes.
  auto unterminated = StreamOf({3, 0, 3, 0, 0, 0, 'a', 'b', 'c'});
  variant.ReadFromStream(*unterminated);
  // The stored size bounds the text, so reading ends after three bytes even without a zero to stop
  // at.
  EXPECT_EQ(variant.AsString(), "abc");
  EXPECT_EQ(variant.AsWideString(), u"abc");
}

TEST(VariantTest, SettingFromItsOwnBytesIsSafe) {
  TMVRVariant variant;
  variant.SetAsString("self");
  // The source pointer lies inside the buffer being replaced, so the old bytes must stay readable
  // until the new value has been taken from them.
  variant.SetValue(B::kString, variant.Data(), static_cast<std::size_t>(variant.DataSize()));
  EXPECT_EQ(variant.AsString(), "self");
  TMVRVariant number(B::kLargeInt);
  number.SetAsInteger(5);
  // Here type and size both match, so the in-place path applies and source and destination are the
  // same memory.
  number.SetValue(B::kLargeInt, number.Data(), 8);
  EXPECT_EQ(number.AsLargeInt(), 5);
}

TEST(VariantTest, MoveHandsTheValueOver) {
  TMVRVariant source;
  source.SetAsString("moved");
  TMVRVariant target(std::move(source));
  EXPECT_EQ(target.AsString(), "moved");
  EXPECT_TRUE(source.IsNull());  // NOLINT(bugprone-use-after-move): a moved-from variant is null by contract
  TMVRVariant other;
  // Move assignment transfers the value just as move construction does.
  other = std::move(target);
  EXPECT_EQ(other.AsString(), "moved");
}

}  // namespace
}  // namespace mvr
