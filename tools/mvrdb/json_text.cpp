/*
 * Builds a quoted JSON string by decoding the input one UTF-8 character at a time: displayable
 * characters are copied as they are, the others go through AppendEscaped.
 */
#include "tools/mvrdb/json_text.h"

#include <cstdio>

#include "platform/display_text.h"

namespace mvrdb {
namespace {

void AppendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    }
  }
}

}  // namespace

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::optional<platform::Utf8Char> c = platform::DecodeUtf8At(utf8, at);
    if (!c) {
      out += "\\ufffd";
      // Skips one byte only, so decoding resumes at the very next byte and a valid character there
      // is kept.
      ++at;
      continue;
    }
    // Quote and backslash are tested by themselves because they are visible, yet would break the
    // literal if copied raw.
    if (c->code_point == '"' || c->code_point == '\\' || !platform::IsDisplayable(c->code_point)) {
      AppendEscaped(out, c->code_point);
    } else {
      out.append(utf8.substr(at, c->length));
    }
    at += c->length;
  }
  out.push_back('"');
  return out;
}

}  // namespace mvrdb
