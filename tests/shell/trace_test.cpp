/*
 * Checks how text is quoted for the trace, first through JsonQuote alone and then through a whole
 * trace line written to memory. Control and direction characters must come out as escapes, while
 * ordinary non-ASCII letters pass unchanged.
 */
#include "shell/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "shell/text_conversion.h"

namespace shell {
namespace {

// What the trace quotes comes from the movie and from files: the quoted text
// is valid UTF-8 and drives no terminal.
TEST(TraceQuoteTest, ControlAndFormatCharactersAreEscapedAndInvalidBytesReplaced) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"caf\xC3\xA9 \xE4\xB8\xAD", "\"caf\xC3\xA9 \xE4\xB8\xAD\""},
      {"\x1b]0;owned\x07\x1b[2J", "\"\\u001b]0;owned\\u0007\\u001b[2J\""},
      {"\x7f\xC2\x9b", "\"\\u007f\\u009b\""},
      {"a\xE2\x80\xAE"
       "b",
       "\"a\\u202eb\""},
      {"caf\xE9", "\"caf\\ufffd\""},
      {"\"\\\b\f\n\r\t", "\"\\\"\\\\\\b\\f\\n\\r\\t\""},
  };
  // A failing case prints its raw text to identify itself in the table.
  for (const auto& c : cases) EXPECT_EQ(JsonQuote(c.text), c.quoted) << c.text;
}

TEST(TraceQuoteTest, MovieCommandArgumentsReachTheTraceEscaped) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* sink = open_memstream(&text, &size);
  {
    TTrace trace(sink);
    trace.FsCommand("fayin", Utf16ToUtf8(u"\x1b]0;owned\x07\x1b[2J\u009b\u202e"));
  }
  // The buffer pointer and size are dependable only after a flush or close, so the sink is closed
  // before the line is built. The buffer then belongs to the test, which frees it.
  std::fclose(sink);
  std::string line(text, size);
  std::free(text);
  EXPECT_EQ(line, "fscommand \"fayin\" \"\\u001b]0;owned\\u0007\\u001b[2J\\u009b\\u202e\"\n");
}

}  // namespace
}  // namespace shell
