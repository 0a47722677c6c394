/*
 * Checks the stream helpers that either move the whole block or raise an error with the code given
 * by the caller. Each test starts from the fixture's stream, so positions carry over from one call
 * to the next inside a test. RaisedMessage runs a failing call, checks its code and hands back the
 * text for an exact comparison.
 */
#include "engine/compression/checked_stream.h"

#include <gtest/gtest.h>

#include "engine/common/mvr_exception.h"
#include "engine/compression/memory_stream.h"
#include "stream_test_util.h"

namespace mvr {
namespace {

// A five-byte stream positioned at 2.
class CheckedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream_.Write("01234", 5);
    stream_.SetPosition(2);
  }

  template <typename F>
  static std::string RaisedMessage(F&& operation, std::int32_t code) {
    try {
      operation();
    } catch (const EMVRException& e) {
      EXPECT_EQ(e.NativeError(), code);
      // The code is checked with EXPECT, so a wrong code still lets the caller compare the
      // message.
      return e.Message();
    }
    ADD_FAILURE() << "nothing raised";
    return {};
  }

  TMVRMemoryStream stream_;
};

TEST_F(CheckedStreamTest, CompleteTransfersPass) {
  char out[3] = {};
  ReadChecked(out, 3, stream_, 12345);
  EXPECT_EQ(std::string(out, 3), "234");
  WriteChecked("xy", 2, stream_, 12345);
  EXPECT_EQ(stream_.Size(), 7);
  // A count of 0 is a complete transfer, unlike the count of -1 further down, which raises.
  ReadChecked(out, 0, stream_, 12345);
  SeekChecked(stream_, 12345, 1);
  EXPECT_EQ(stream_.Position(), 1);
  SeekChecked(stream_, 12345, 100);  // a memory stream may stand past its end
  EXPECT_EQ(stream_.Position(), 100);
}

TEST_F(CheckedStreamTest, ShortReadRaisesTheCallersCode) {
  char out[10];
  EXPECT_EQ(RaisedMessage([&] { ReadChecked(out, 10, stream_, 10159); }, 10159),
            "Cannot read from stream. Position = 2, Stream size = 5, Block size = 10, Bytes Read = 3"
            " - Native error: 10159");
  // The failed read above still took its 3 bytes, so this one starts at 5. The reported position
  // is the one before the transfer.
  EXPECT_EQ(RaisedMessage([&] { ReadChecked(out, 1, stream_, 20001); }, 20001),
            "Cannot read from stream. Position = 5, Stream size = 5, Block size = 1, Bytes Read = 0"
            " - Native error: 20001");
  EXPECT_EQ(RaisedMessage([&] { ReadChecked(out, -1, stream_, 10158); }, 10158),
            "Cannot read from stream. Position = 5, Stream size = 5, Block size = -1, Bytes Read = 0"
            " - Native error: 10158");
}

TEST_F(CheckedStreamTest, ShortWriteRaisesTheCallersCode) {
  testing::LimitedStream limited(3, INT64_MAX);
  EXPECT_EQ(RaisedMessage([&] { WriteChecked("abcdef", 6, limited, 10343); }, 10343),
            "Cannot write to stream. Position = 0, Stream size = 3, Block size = 6, Bytes Write = 3"
            " - Native error: 10343");
}

TEST_F(CheckedStreamTest, SeekThatDoesNotArriveRaisesTheCallersCode) {
  EXPECT_EQ(RaisedMessage([&] { SeekChecked(stream_, 10102, -1); }, 10102),
            "Cannot set stream position to -1. Position = 2, Size = 5 - Native error: 10102");
  EXPECT_EQ(stream_.Position(), 2);
}

}  // namespace
}  // namespace mvr
