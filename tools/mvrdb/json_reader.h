// A small, strict JSON reader for what mvrdb reads (schemas, records):
// RFC 8259 values, nothing more (no comments, no trailing commas, no
// leading zeros, no NaN literals). The text must be UTF-8, strings are
// returned as UTF-8 (\u escapes decoded, surrogates paired), nesting is
// bounded and an object may not name a key twice. Numbers keep their text so
// that the reader of a value decides its range. Errors raise JsonSyntaxError
// with the byte offset.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mvrdb {

class JsonSyntaxError : public std::runtime_error {
 public:
  JsonSyntaxError(std::size_t offset, const std::string& what);
  std::size_t Offset() const noexcept { return offset_; }

 private:
  std::size_t offset_;
};

struct JsonMember;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  // kNumber: the number's text as written; kString: the decoded UTF-8.
  std::string text;
  std::vector<JsonValue> items;  // kArray
  // kObject, in order. Not std::pair: a pair of this still incomplete type
  // does not compile with every standard library.
  std::vector<JsonMember> members;

  // The member named `key`, none when absent (or when this is no object).
  const JsonValue* Find(std::string_view key) const;
  bool IsNull() const { return kind == Kind::kNull; }
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// The name of a kind for messages ("string", "number", ...).
std::string_view JsonKindName(JsonValue::Kind kind);

inline constexpr int kJsonMaxDepth = 64;

// Parses `text` as exactly one value (whitespace around it allowed).
JsonValue ParseJson(std::string_view text, int max_depth = kJsonMaxDepth);

}  // namespace mvrdb
