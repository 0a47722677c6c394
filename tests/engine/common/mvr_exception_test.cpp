/*
 * Pins the exact message texts of the engine's two exception types. EMVRException appends its
 * native code to a plain or formatted text and pads it differently in each case, while
 * EMVREngineError picks a text by error code.
 */
#include "engine/common/mvr_exception.h"

#include <gtest/gtest.h>

namespace mvr {
namespace {

TEST(EMVRExceptionTest, TextMessagePadsCodeWithZeros) {
  EMVRException error(30445, "Cannot open database - incorrect password");
  EXPECT_EQ(error.NativeError(), 30445);
  EXPECT_EQ(error.Message(), "Cannot open database - incorrect password - Native error: 30445");
  // Only a short code shows the padding: 42 becomes 00042, while 30445 already fills the five
  // places.
  EXPECT_EQ(EMVRException(42, "x").Message(), "x - Native error: 00042");
}

TEST(EMVRExceptionTest, FormatMessagePadsCodeWithSpaces) {
  EMVRException error(10470, "Invalid file format. Found signature: '%s', expected: '%s'", {"ABC", "MVR"});
  EXPECT_EQ(error.Message(), "Invalid file format. Found signature: 'ABC', expected: 'MVR' - Native error: 10470");
  // Three of the four spaces before 42 are padding to width five; the first is the separator.
  EXPECT_EQ(EMVRException(42, "n=%d", {1}).Message(), "n=1 - Native error:    42");
}

TEST(EMVRExceptionTest, ArgumentsThatDoNotFitKeepTheFormat) {
  // A mismatch must not raise a second error: the format stays unfilled with a note added, both
  // for a wrong type and for too few arguments.
  EMVRException error(30446, "Decrypt page error. Check CRC failed. PageNo: %d", {"seven"});
  EXPECT_EQ(error.Message(),
            "Decrypt page error. Check CRC failed. PageNo: %d Arguments are invalid! - Native error: 30446");
  EXPECT_EQ(EMVRException(30446, "%d %d", {1}).Message(), "%d %d Arguments are invalid! - Native error: 30446");
}

TEST(EMVREngineErrorTest, TableTextsAndCallerText) {
  struct Case {
    std::int32_t code;
    const char* expected;
  };
  // The caller's text appears just for -8; -14 ends with no text at all, and the other codes
  // listed use their own.
  const Case cases[] = {
      {-1, "Molvenar Engine Error # -1 Error adding record"},
      {-4, "Molvenar Engine Error # -4 Error updating record - record was modified by other process"},
      {-7, "Molvenar Engine Error # -7 Error deleting record - record was deleted by other process"},
      {-9, "Molvenar Engine Error # -9 Cannot update record in temporary mode"},
      {-13, "Molvenar Engine Error # -13 Table is locked"},
      {-8, "Molvenar Engine Error # -8 custom text"},
      {-14, "Molvenar Engine Error # -14 "},
  };
  for (const auto& c : cases) {
    EMVREngineError error(c.code, "custom text");
    EXPECT_EQ(error.Message(), c.expected);
    EXPECT_EQ(error.ErrorCode(), c.code);
  }
  EXPECT_TRUE((std::is_base_of_v<platform::EDatabaseError, EMVREngineError>));
}

}  // namespace
}  // namespace mvr
