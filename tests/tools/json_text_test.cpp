#include "tools/mvrdb/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace mvrdb {
namespace {

// JSON output is valid UTF-8 and drives no terminal, whatever the text held.
TEST(JsonStringTest, EscapesControlAndFormatCharactersAndReplacesInvalidBytes) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},      {"\"\\\n\r\t", "\"\\\"\\\\\\n\\r\\t\""},
      {"\x1b[2J\0"s, "\"\\u001b[2J\\u0000\""}, {"\x7f\xC2\x9b\xE2\x80\xAE", "\"\\u007f\\u009b\\u202e\""},
      {"caf\xE9!", "\"caf\\ufffd!\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace mvrdb
