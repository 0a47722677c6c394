/*
 * Parses JSON text into a JsonValue tree by recursive descent over one cursor, at_. ParseJson
 * makes a Parser for one call; ParseDocument hands the text to ParseValue, which picks a parser by
 * the first byte and reaches nested values through ParseObject and ParseArray. Each value parser
 * starts with the cursor on its value's first byte and leaves it just past the last; whitespace is
 * skipped by the callers. Fail throws with the cursor as the offset, so code that wants to point
 * at an earlier byte moves at_ back first.
 */
#include "tools/mvrdb/json_reader.h"

#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/common/utf8.h"
#include "platform/display_text.h"

namespace mvrdb {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  Parser(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  JsonValue ParseDocument() {
    SkipSpace();
    JsonValue value = ParseValue(0);
    SkipSpace();
    if (at_ != text_.size()) Fail("unexpected text after the value");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const { throw JsonSyntaxError(at_, what); }

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool Peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  void Expect(char c) {
    if (!Peek(c)) Fail(std::string("expected '") + c + "'");
    ++at_;
  }

  // `depth` counts the containers already open around this value. With max_depth 2, "[[1]]"
  // parses: the arrays are checked at depths 0 and 1, and the number at depth 2 is not checked.
  // "[[[]]]" fails at its third bracket. The check comes before the recursion, so it also bounds
  // the call stack.
  JsonValue ParseValue(int depth) {
    if (at_ >= text_.size()) Fail("unexpected end of the text");
    const char c = text_[at_];
    if (c == '{' || c == '[') {
      if (depth >= max_depth_) Fail("nested deeper than " + std::to_string(max_depth_) + " levels");
      return c == '{' ? ParseObject(depth + 1) : ParseArray(depth + 1);
    }
    // Starts as null with boolean false, so the branches for "null" and "false" have no value to
    // store.
    JsonValue value;
    if (c == '"') {
      value.kind = JsonValue::Kind::kString;
      value.text = ParseString();
    } else if (c == '-' || IsDigit(c)) {
      value.kind = JsonValue::Kind::kNumber;
      value.text = ParseNumber();
    } else if (Literal("true")) {
      value.kind = JsonValue::Kind::kBool;
      value.boolean = true;
    } else if (Literal("false")) {
      value.kind = JsonValue::Kind::kBool;
    } else if (!Literal("null")) {
      Fail("unexpected character");
    }
    return value;
  }

  // Moves the cursor only on a full match, so ParseValue can try one word after another. It does
  // not look at what follows: in "truex" the word matches, and the caller then fails on the "x".
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  JsonValue ParseObject(int depth) {
    JsonValue value;
    value.kind = JsonValue::Kind::kObject;
    Expect('{');
    SkipSpace();
    if (Peek('}')) {
      ++at_;
      return value;
    }
    // A set, not Find: a line of many keys must not take quadratic time.
    std::unordered_set<std::string> keys;
    for (;;) {
      // Also reached after a comma, so a key must follow it: {"a":1,} fails at the closing brace.
      SkipSpace();
      if (!Peek('"')) Fail("expected a key string");
      // Kept so that a duplicate is reported at the key's opening quote, not after the key.
      const std::size_t key_at = at_;
      std::string key = ParseString();
      if (!keys.insert(key).second) {
        at_ = key_at;
        Fail("key \"" + key + "\" given twice");
      }
      SkipSpace();
      Expect(':');
      SkipSpace();
      JsonValue member = ParseValue(depth);
      value.members.push_back({std::move(key), std::move(member)});
      SkipSpace();
      if (Peek(',')) {
        ++at_;
        continue;
      }
      Expect('}');
      return value;
    }
  }

  JsonValue ParseArray(int depth) {
    JsonValue value;
    value.kind = JsonValue::Kind::kArray;
    Expect('[');
    SkipSpace();
    if (Peek(']')) {
      ++at_;
      return value;
    }
    for (;;) {
      SkipSpace();
      // An array with a trailing comma fails here, since ParseValue accepts no value that starts
      // with ']'.
      value.items.push_back(ParseValue(depth));
      SkipSpace();
      if (Peek(',')) {
        ++at_;
        continue;
      }
      Expect(']');
      return value;
    }
  }

  // Checks the grammar and copies the matched bytes without converting them, so 1e400 is accepted
  // as text and precision is kept.
  std::string ParseNumber() {
    const std::size_t start = at_;
    if (Peek('-')) ++at_;
    if (Peek('0')) {
      ++at_;
    } else if (at_ < text_.size() && IsDigit(text_[at_])) {
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    } else {
      Fail("a number needs digits");
    }
    if (Peek('.')) {
      ++at_;
      if (at_ >= text_.size() || !IsDigit(text_[at_])) Fail("a fraction needs digits");
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    }
    if (Peek('e') || Peek('E')) {
      ++at_;
      if (Peek('+') || Peek('-')) ++at_;
      if (at_ >= text_.size() || !IsDigit(text_[at_])) Fail("an exponent needs digits");
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    }
    // Catches what the steps above leave behind: in "01" the zero is taken alone and the 1 is
    // found here; in "1.2.3" it is the second point.
    if (at_ < text_.size() && (IsDigit(text_[at_]) || text_[at_] == '.')) Fail("malformed number");
    return std::string(text_.substr(start, at_ - start));
  }

  unsigned ParseHex4() {
    if (at_ + 4 > text_.size()) Fail("\\u needs four hex digits");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (IsDigit(c)) {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        // The cursor has already passed the bad character; step back so that the error names it.
        --at_;
        Fail("\\u needs four hex digits");
      }
    }
    return value;
  }

  char32_t ParseEscapedCodePoint() {
    const std::size_t start = at_;
    unsigned unit = ParseHex4();
    if (unit >= 0xDC00 && unit < 0xE000) {
      at_ = start;
      Fail("lone low surrogate");
    }
    // Low surrogates were refused above, so whatever passes this line is a high surrogate.
    if (unit < 0xD800 || unit >= 0xDC00) return unit;
    if (text_.substr(at_, 2) != "\\u") {
      at_ = start;
      Fail("lone high surrogate");
    }
    at_ += 2;
    const unsigned low = ParseHex4();
    if (low < 0xDC00 || low >= 0xE000) {
      at_ = start;
      Fail("high surrogate without its low surrogate");
    }
    return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }

  std::string ParseString() {
    Expect('"');
    std::string out;
    for (;;) {
      if (at_ >= text_.size()) Fail("unterminated string");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and be refused
      // as control characters.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c == '\\') {
        ++at_;
        if (at_ >= text_.size()) Fail("unterminated string");
        const char e = text_[at_++];
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out += e;
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u':
            mvr::AppendUtf8(out, ParseEscapedCodePoint());
            break;
          default:
            --at_;
            Fail("unknown escape");
        }
        continue;
      }
      // Unescaped text is copied a whole character at a time, and only after it decodes.
      const std::optional<platform::Utf8Char> decoded = platform::DecodeUtf8At(text_, at_);
      if (!decoded) Fail("invalid UTF-8");
      out.append(text_.substr(at_, decoded->length));
      at_ += decoded->length;
    }
  }

  // A view, not a copy: the text must outlive the parser. The finished tree owns its strings and
  // does not refer to it.
  std::string_view text_;
  int max_depth_;
  std::size_t at_ = 0;
};

}  // namespace

// The message counts bytes from 1 while Offset() counts from 0: offset 0 reads "at byte 1".
JsonSyntaxError::JsonSyntaxError(std::size_t offset, const std::string& what)
    : std::runtime_error(what + " at byte " + std::to_string(offset + 1)), offset_(offset) {}

// A linear scan returning the first match. The pointer leads into `members`, so it is valid only
// while that vector is unchanged and alive.
const JsonValue* JsonValue::Find(std::string_view key) const {
  for (const auto& [name, value] : members) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string_view JsonKindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "boolean";
    case JsonValue::Kind::kNumber:
      return "number";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kArray:
      return "array";
    case JsonValue::Kind::kObject:
      return "object";
  }
  // Reached only by a value outside the enumerators.
  return "value";
}

JsonValue ParseJson(std::string_view text, int max_depth) { return Parser(text, max_depth).ParseDocument(); }

}  // namespace mvrdb
