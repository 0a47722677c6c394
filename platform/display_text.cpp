/*
 * Decodes UTF-8 strictly and turns arbitrary bytes into displayable text. IsUtf8 and
 * EscapeForDisplay both walk a text by the lengths DecodeUtf8At returns; the latter also asks
 * IsDisplayable about each decoded character.
 */
#include "platform/display_text.h"

namespace platform {
namespace {

// The number of continuation bytes a lead byte announces; -1 for a byte that
// cannot start a sequence.
int ContinuationCount(unsigned char lead) {
  if (lead < 0x80) return 0;
  // 0xC0 and 0xC1 could start only overlong forms and leads above 0xF4 only values past U+10FFFF,
  // so they yield -1, as stray continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

void AppendHexByte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

}  // namespace

std::optional<Utf8Char> DecodeUtf8At(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const int extra = ContinuationCount(lead);
  // With 2 bytes left, a lead announcing 2 more is refused, since the lead itself takes one.
  if (extra < 0 || text.size() - at <= static_cast<std::size_t>(extra)) return std::nullopt;
  static constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
  // For E2 82 AC the lead leaves 2, the next byte makes it 0x82 and the last 0x20AC.
  char32_t c = lead & kLeadMask[extra];
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  static constexpr char32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  // E0 80 80 decodes to 0, below the 0x800 minimum for three bytes, so it is refused as overlong.
  if (c < kShortest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Utf8Char{c, static_cast<std::size_t>(extra) + 1};
}

bool IsUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::optional<Utf8Char> c = DecodeUtf8At(text, at);
    if (!c) return false;
    at += c->length;
  }
  return true;
}

bool IsDisplayable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0x061C || c == 0x200E || c == 0x200F || c == 0xFEFF) return false;
  if (c >= 0x2028 && c <= 0x202E) return false;
  if (c >= 0x2066 && c <= 0x2069) return false;
  return true;
}

std::string EscapeForDisplay(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::optional<Utf8Char> c = DecodeUtf8At(bytes, at);
    if (c && IsDisplayable(c->code_point)) {
      out.append(bytes.substr(at, c->length));
      at += c->length;
    } else {
      // A valid but hidden character is escaped whole: U+202E gives \xe2\x80\xae. An invalid byte
      // advances by one only, so a valid character right after it is kept.
      const std::size_t length = c ? c->length : 1;
      for (std::size_t k = 0; k < length; ++k) AppendHexByte(out, static_cast<unsigned char>(bytes[at + k]));
      at += length;
    }
  }
  return out;
}

}  // namespace platform
