/*
 * Checks printf-like formatting and the error messages built with it. TryFormat gives an empty
 * result when the arguments do not fit the format, and Format turns the same mismatch into
 * EConvertError. The database helpers put a component name before a message, and ExceptionMessage
 * reads the text back from an exception.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/exception.h"

namespace platform {
namespace {

struct FormatCase {
  const char* format;
  std::vector<FormatArg> args;
  const char* expected;  // nullptr: the arguments do not fit
};

void ExpectFormats(const std::vector<FormatCase>& cases) {
  for (const auto& c : cases) {
    auto result = TryFormat(c.format, c.args);
    if (c.expected == nullptr) {
      EXPECT_FALSE(result.has_value()) << c.format;
    } else {
      // Fatal, because the next line dereferences the result. It leaves only this helper, so the
      // remaining rows go unchecked while the calling test carries on.
      ASSERT_TRUE(result.has_value()) << c.format;
      EXPECT_EQ(*result, c.expected) << c.format;
    }
  }
}

TEST(FormatTest, ConversionsAndMismatches) {
  // Precision counts digits without the sign, so -42 under "%.5d" takes six characters. A -1 wraps
  // at 32 bits to 4294967295, while -4294967296 does not fit in 32 bits and wraps at 64: 2^64 -
  // 2^32 = 18446744069414584320. Too many arguments are a mismatch just as too few are.
  const std::vector<FormatCase> cases = {
      {"%.5d", {42}, "00042"},
      {"%.5d", {-42}, "-00042"},
      {"%5d", {42}, "   42"},
      {"%5d", {123456}, "123456"},
      {"%-4d|", {7}, "7   |"},
      {"%s and %s", {"a", std::string("b")}, "a and b"},
      {"%.2s", {"abcdef"}, "ab"},
      {"%x %X", {255, 255}, "ff FF"},
      {"%x", {-1}, "ffffffff"},
      {"%u", {4000000000u}, "4000000000"},
      {"%u", {-1}, "4294967295"},
      {"%u", {std::int64_t{-4294967296LL}}, "18446744069414584320"},
      {"%X", {std::int64_t{-4294967296LL}}, "FFFFFFFF00000000"},
      {"%d", {std::int64_t{-9223372036854775807LL - 1}}, "-9223372036854775808"},
      {"%.3f", {1.5}, "1.500"},
      {"100%%", {}, "100%"},
      {"%d", {"text"}, nullptr},
      {"%s", {5}, nullptr},
      {"%d %d", {1}, nullptr},
      {"%d", {1, 2}, nullptr},
      {"%", {}, nullptr},
      {"%q", {1}, nullptr},
      {"%99999d", {1}, nullptr},
  };
  ExpectFormats(cases);
}

TEST(FormatTest, EveryArgumentKindKeepsItsValue) {
  // Signed kinds widen to 64 bits signed, unsigned ones to 64 bits unsigned, bool to 0/1.
  const std::vector<FormatCase> cases = {
      {"%d", {std::int8_t{-128}}, "-128"},
      {"%d", {std::uint8_t{200}}, "200"},
      {"%d", {std::int16_t{-300}}, "-300"},
      {"%d", {std::uint16_t{65535}}, "65535"},
      {"%u", {std::uint64_t{18446744073709551615ull}}, "18446744073709551615"},
      {"%d %d", {true, false}, "1 0"},
      {"%g", {0.25}, "0.25"},
      {"%d", {0.25}, nullptr},
      {"%f", {1}, nullptr},
  };
  ExpectFormats(cases);
}

TEST(FormatTest, FormatRaisesConvertErrorOnMismatch) {
  EXPECT_THROW(Format("%d", {"x"}), EConvertError);
  EXPECT_EQ(Format("%s=%d", {"n", 3}), "n=3");
}

TEST(DatabaseErrorTest, ComponentNamePrefix) {
  EXPECT_EQ(DatabaseErrorMessage("learn2", "Database file 'x' does not exist"),
            "learn2: Database file 'x' does not exist");
  EXPECT_EQ(DatabaseErrorMessage("", "Field 'flash' not found"), "Field 'flash' not found");
  try {
    // DatabaseError takes the message first and the component second, the reverse of
    // DatabaseErrorMessage; both are strings, so a swap would compile.
    DatabaseError("Cannot retrieve record", "MVRTable1");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "MVRTable1: Cannot retrieve record");
  }
}

// The system's own exceptions give their whole message, zero bytes included;
// any other exception gives what().
TEST(DatabaseErrorTest, ExceptionMessageKeepsZeroBytes) {
  // The explicit 22 is needed: built from the bare literal, the string would end at the zero byte,
  // after 8 characters.
  const std::string message("Field 'a\0b\x1b' not found", 22);
  EXPECT_EQ(ExceptionMessage(EDatabaseError(message)), message);
  EXPECT_EQ(ExceptionMessage(Exception(message)).size(), 22u);
  EXPECT_EQ(ExceptionMessage(std::runtime_error("plain")), "plain");
}

}  // namespace
}  // namespace platform
