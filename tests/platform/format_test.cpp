#include "platform/format.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

namespace platform {
namespace {

struct FormatCase {
  const char* format;
  std::vector<FormatArg> args;
  const char* expected;  // nullptr: the arguments do not fit
};

TEST(FormatTest, ConversionsAndMismatches) {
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
  for (const auto& c : cases) {
    auto result = TryFormat(c.format, c.args);
    if (c.expected == nullptr) {
      EXPECT_FALSE(result.has_value()) << c.format;
    } else {
      ASSERT_TRUE(result.has_value()) << c.format;
      EXPECT_EQ(*result, c.expected) << c.format;
    }
  }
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
    DatabaseError("Cannot retrieve record", "MVRTable1");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "MVRTable1: Cannot retrieve record");
  }
}

}  // namespace
}  // namespace platform
