/*
 * Tests what TStream builds on top of a few overridden methods: the 32-bit Seek, Size, Position,
 * the exact buffer transfers and CopyFrom. StringStream supplies the raw Read, Write and 64-bit
 * Seek over a string and shows its bytes, so the tests can compare contents as well as results.
 */
#include "platform/stream.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// A stream over a string with a 64-bit position that may stand past the end.
class StringStream : public TStream {
 public:
  explicit StringStream(std::string bytes = {}) : bytes_(std::move(bytes)) {}

  void SetSize64(std::int64_t new_size) override { bytes_.resize(static_cast<std::size_t>(new_size)); }
  // Gives fewer bytes than asked near the end and 0 at or past it, without raising; the shortfall
  // becomes an EReadError only in ReadBuffer and CopyFrom.
  std::int32_t Read(void* buffer, std::int32_t count) override {
    if (position_ >= static_cast<std::int64_t>(bytes_.size()) || count < 1) return 0;
    // The minimum is taken in 64 bits, and since it cannot exceed count it fits the 32-bit result.
    auto n = static_cast<std::int32_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(bytes_.size()) - position_));
    bytes_.copy(static_cast<char*>(buffer), static_cast<std::size_t>(n), static_cast<std::size_t>(position_));
    position_ += n;
    return n;
  }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    if (count < 1) return 0;
    auto end = static_cast<std::size_t>(position_ + count);
    // Writing past the end fills the gap with zero bytes: at position 5 of a 3-byte string, two
    // zeros come first.
    if (end > bytes_.size()) bytes_.resize(end);
    bytes_.replace(static_cast<std::size_t>(position_), static_cast<std::size_t>(count),
                   static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    position_ += count;
    return count;
  }
  using TStream::Seek;
  // The using-declaration above keeps the 32-bit overload callable, which this override would
  // otherwise hide.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                        : origin == TSeekOrigin::soCurrent ? position_
                                                           : static_cast<std::int64_t>(bytes_.size());
    // No upper limit is applied; the test at 2^31 relies on that with an empty string.
    position_ = base + offset;
    return position_;
  }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::int64_t position_ = 0;
};

// The casts select the 32-bit overload. Origin 2 counts from the end (10 - 3 = 7), 1 from the
// current position (7 + 1 = 8), and 3 is no origin.
TEST(TStreamTest, ThirtyTwoBitSeekMapsOntoTheSixtyFourBitForm) {
  StringStream stream("0123456789");
  EXPECT_EQ(stream.Seek(std::int32_t{-3}, std::uint16_t{2}), 7);
  EXPECT_EQ(stream.Seek(std::int32_t{1}, std::uint16_t{1}), 8);
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Position(), 8) << "the size query puts the position back";
  EXPECT_THROW(stream.Seek(std::int32_t{0}, std::uint16_t{3}), EStreamError);
}

TEST(TStreamTest, ThirtyTwoBitSeekRefusesAPositionItCannotReport) {
  StringStream stream;
  stream.SetPosition(std::int64_t{1} << 31);
  EXPECT_THROW(stream.Seek(std::int32_t{0}, std::uint16_t{1}), EStreamError);
  stream.SetPosition((std::int64_t{1} << 31) - 1);
  EXPECT_EQ(stream.Seek(std::int32_t{0}, std::uint16_t{1}), 2147483647);
}

TEST(TStreamTest, BufferTransfersAreExactOrRaise) {
  StringStream stream("abc");
  char out[4] = {};
  stream.ReadBuffer(out, 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  // The position stands at the end, so one byte is too many, while the zero-byte read below
  // succeeds. The write then appends there.
  EXPECT_THROW(stream.ReadBuffer(out, 1), EReadError);
  stream.ReadBuffer(out, 0);
  stream.WriteBuffer("de", 2);
  EXPECT_EQ(stream.bytes(), "abcde");
}

TEST(TStreamTest, CopyFromCopiesACountOrTheWholeSource) {
  StringStream source("0123456789");
  StringStream target;
  source.SetPosition(2);
  EXPECT_EQ(target.CopyFrom(source, 3), 3);
  EXPECT_EQ(target.bytes(), "234");
  // A count of 0 means the whole source from its start, although its position is 5 by now; the
  // target goes on after its three bytes.
  EXPECT_EQ(target.CopyFrom(source, 0), 10);
  EXPECT_EQ(target.bytes(), "2340123456789");
  source.SetPosition(8);
  // Only two bytes are left from position 8.
  EXPECT_THROW(target.CopyFrom(source, 5), EReadError);
}

}  // namespace
}  // namespace platform
