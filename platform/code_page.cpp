/*
 * Converts between Latin-1 and UTF-8, relying on each Latin-1 byte having the value of its Unicode
 * code point: encoding needs only shifts, decoding only a range check. The display variant shares
 * the encoder but escapes control bytes.
 */
#include "platform/code_page.h"

#include "platform/display_text.h"

namespace platform {
namespace {

void AppendLatin1Char(std::string& out, unsigned char c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    // 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string utf8;
  utf8.reserve(latin1.size() * 2);
  for (unsigned char c : latin1) AppendLatin1Char(utf8, c);
  return utf8;
}

std::optional<std::string> Utf8ToLatin1(std::string_view utf8) {
  std::string latin1;
  latin1.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const std::optional<Utf8Char> c = DecodeUtf8At(utf8, at);
    if (!c || c->code_point > 0xFF) return std::nullopt;
    latin1.push_back(static_cast<char>(c->code_point));
    at += c->length;
  }
  return latin1;
}

std::string Latin1ForDisplay(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size() * 2);
  for (unsigned char c : latin1) {
    if (IsDisplayable(c)) {
      AppendLatin1Char(out, c);
    } else {
      // A lone 0x85 is not valid UTF-8, so it comes out as \x85, the stored byte.
      out += EscapeForDisplay(std::string_view(reinterpret_cast<const char*>(&c), 1));
    }
  }
  return out;
}

}  // namespace platform
