/*
 * Cuts filter text into tokens, one per call of Next, which skips blanks, notes the character
 * position and chooses the token kind from the first character and a peek at the second. Quoted
 * and Number scan with an index of their own from the token's start and move offset_ only once the
 * token is complete. Errors are thrown as soon as they are met, with the position of the token or
 * of the character that broke it.
 */
#include "engine/core/filter/filter_lexer.h"

#include "engine/core/filter/filter_syntax_error.h"

namespace mvr {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) {
  // Bytes from 0x80 up count as letters, so a UTF-8 name such as größe stays one bare token
  // without being decoded.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
         (static_cast<unsigned char>(c) >= 0x80);
}
bool IsNamePart(char c) { return IsNameStart(c) || IsDigit(c); }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool TMVRFilterToken::IsKeyword(std::string_view keyword) const {
  // Only the token's side is folded, so a keyword passed in lower case would not match. A
  // double-quoted name is another kind and fails here, which lets "AND" in quotes name a field.
  if (kind != Kind::kName || text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != keyword[i]) return false;
  }
  return true;
}

std::int32_t TMVRFilterLexer::PositionOf(std::size_t offset) const {
  return CharacterPosition(text_, offset);
}

TMVRFilterToken TMVRFilterLexer::Next() {
  while (offset_ < text_.size() && (text_[offset_] == ' ' || text_[offset_] == '\t' ||
                                    text_[offset_] == '\n' || text_[offset_] == '\r')) {
    ++offset_;
  }
  const std::size_t start = offset_;
  TMVRFilterToken token;
  token.position = PositionOf(start);
  // The token still has its default kind, kEnd, and offset_ stays at the end, so later calls come
  // back here.
  if (start >= text_.size()) return token;
  const char c = text_[start];
  const char after = start + 1 < text_.size() ? text_[start + 1] : '\0';
  if (c == '\'') return Quoted('\'', TMVRFilterToken::Kind::kText, start);
  if (c == '"') return Quoted('"', TMVRFilterToken::Kind::kQuotedName, start);
  // A sign belongs to the number only when a digit or a point follows: -5, +.5 and .5 go to
  // Number, a lone - falls through to the error below.
  if (IsDigit(c) || ((c == '-' || c == '+' || c == '.') && (IsDigit(after) || (after == '.' && c != '.')))) {
    return Number(start);
  }
  if (IsNameStart(c)) {
    while (offset_ < text_.size() && IsNamePart(text_[offset_])) ++offset_;
    token.kind = TMVRFilterToken::Kind::kName;
    token.text = std::string(text_.substr(start, offset_ - start));
    return token;
  }
  if (c == '(' || c == ')') {
    ++offset_;
    token.kind = c == '(' ? TMVRFilterToken::Kind::kOpen : TMVRFilterToken::Kind::kClose;
    token.text = std::string(1, c);
    return token;
  }
  if (c == '=' || c == '<' || c == '>') {
    std::size_t length = 1;
    // Takes the longer operator first: a<=5 gives <= and not < followed by =. The reverse order =<
    // is read as two operators.
    if ((c == '<' && (after == '=' || after == '>')) || (c == '>' && after == '=')) length = 2;
    offset_ += length;
    token.kind = TMVRFilterToken::Kind::kOperator;
    token.text = std::string(text_.substr(start, length));
    return token;
  }
  throw EMVRFilterSyntaxError(token.position, "unexpected character");
}

// Single quotes: text; double quotes: a name. A doubled quote stands for one.
TMVRFilterToken TMVRFilterLexer::Quoted(char quote, TMVRFilterToken::Kind kind, std::size_t start) {
  TMVRFilterToken token;
  token.kind = kind;
  token.position = PositionOf(start);
  std::size_t i = start + 1;
  for (;;) {
    if (i >= text_.size()) {
      throw EMVRFilterSyntaxError(token.position, quote == '\'' ? "text without its closing quote"
                                                                : "name without its closing quote");
    }
    if (text_[i] == quote) {
      // 'it''s' becomes it's: the first quote of the pair is kept and both are skipped. A quote
      // with anything else after it, or at the end, closes the token.
      if (i + 1 < text_.size() && text_[i + 1] == quote) {
        token.text += quote;
        i += 2;
        continue;
      }
      break;
    }
    token.text += text_[i++];
  }
  offset_ = i + 1;
  // Empty text '' is a valid value, but an empty name is not.
  if (kind == TMVRFilterToken::Kind::kQuotedName && token.text.empty()) {
    throw EMVRFilterSyntaxError(token.position, "empty field name");
  }
  return token;
}

// [sign] digits [. digits] [e [sign] digits]; a name character right after
// it is an error (no "12abc").
TMVRFilterToken TMVRFilterLexer::Number(std::size_t start) {
  std::size_t i = start;
  if (text_[i] == '-' || text_[i] == '+') ++i;
  while (i < text_.size() && IsDigit(text_[i])) ++i;
  if (i < text_.size() && text_[i] == '.') {
    ++i;
    while (i < text_.size() && IsDigit(text_[i])) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    // Looks ahead with e so that i moves only if the exponent has digits. In 1e5 all three
    // characters are taken; in 1e+ i stays on the e, which the check below then reports.
    std::size_t e = i + 1;
    if (e < text_.size() && (text_[e] == '-' || text_[e] == '+')) ++e;
    if (e < text_.size() && IsDigit(text_[e])) {
      i = e;
      while (i < text_.size() && IsDigit(text_[i])) ++i;
    }
  }
  if (i < text_.size() && IsNamePart(text_[i])) {
    throw EMVRFilterSyntaxError(PositionOf(i), "malformed number");
  }
  TMVRFilterToken token;
  token.kind = TMVRFilterToken::Kind::kNumber;
  token.position = PositionOf(start);
  token.text = std::string(text_.substr(start, i - start));
  offset_ = i;
  return token;
}

}  // namespace mvr
