// TMVRCodePage: the code page in which a database's single-byte text is read
// (text fields, and the names of tables, fields and indexes). Files carry no
// code page of their own: the one of the machine that wrote them is a
// setting of the session (default ISO-8859-1, which maps every byte and so
// reads any file).
//
// Any ICU converter name or alias qualifies in which the zero byte and every
// printable ASCII byte decode alone to themselves (text ends at a zero byte
// and names are ASCII in their ASCII part): the ISO-8859 and Windows code
// pages, the double-byte ANSI code pages (CP936, CP950, CP932, ...), UTF-8,
// GB18030; not UTF-16, UTF-32, UTF-7, the ISO-2022 family or EBCDIC. A byte
// that starts no character of the code page is undecodable; decoding never
// fails on it.
//
// One object per code page, made once by ForName and kept for the process.
// Code pages of at most two bytes per character decode through tables built
// at construction (no converter state, any thread); the others and encoding
// go through one converter under a lock of their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace mvr {

class TMVRCodePage {
 public:
  static constexpr const char* kDefaultName = "ISO-8859-1";
  // The code point a character callback receives for an undecodable byte.
  static constexpr char32_t kUndecodable = 0xFFFFFFFF;
  // Where collation text puts an undecodable byte: plane 15 private use plus
  // the byte, so such bytes sort after every character, by their value.
  static constexpr char32_t kUndecodableBase = 0xF0000;

  // The process's code page `name` (any ICU name or alias), made on first
  // use of that name. An unknown name, or one whose units are not bytes,
  // raises "Unknown code page '%s'" (kCodePageUnknown).
  static const TMVRCodePage& ForName(const std::string& name);
  // Whether ICU has a converter of that name, byte-oriented or not.
  static bool IsConverterName(const std::string& name);

  explicit TMVRCodePage(const std::string& name);
  ~TMVRCodePage();
  TMVRCodePage(const TMVRCodePage&) = delete;
  TMVRCodePage& operator=(const TMVRCodePage&) = delete;

  const std::string& Name() const noexcept { return name_; }

  // Calls `each` for every character of `text` in order: its code point (or
  // kUndecodable for one undecodable byte) and its stored bytes.
  void ForEachCharacter(std::string_view text,
                        const std::function<void(char32_t code_point, std::string_view stored)>& each) const;
  // `text` as UTF-16 for collation: undecodable bytes as kUndecodableBase + byte.
  std::u16string ToCollationText(std::string_view text) const;
  // The same into `buffer`, on the stack for keys of up to 128 bytes (each
  // byte gives at most two units): comparisons allocate nothing.
  struct CollationBuffer {
    std::array<char16_t, 256> units;
    std::u16string spill;
  };
  std::u16string_view ToCollationText(std::string_view text, CollationBuffer& buffer) const;
  // `text` as UTF-8, undecodable bytes as U+FFFD.
  std::string ToUtf8(std::string_view text) const;
  // The stored bytes of UTF-8 `utf8`, the one encoder of text into the code
  // page; nullopt when it is not UTF-8 or holds a character the code page
  // cannot hold (or not as itself): nothing is ever replaced by a stand-in.
  std::optional<std::string> Encode(std::string_view utf8) const;
  // Whether `a` and `b` are the same text when each character is case folded
  // (simple folding: one character to one, so ß stays ß).
  bool SameTextIgnoringCase(std::string_view a, std::string_view b) const;

 private:
  struct Decoded {
    char32_t code_point;
    std::size_t length;
  };
  Decoded DecodeAt(std::string_view text, std::size_t at) const;
  // Writes the collation text of `text` (at most two units per byte) to
  // `out`; answers the units written.
  std::size_t WriteCollationText(std::string_view text, char16_t* out) const;
  // One character of exactly `bytes`, through the converter; kUndecodable
  // when the bytes are not exactly one character.
  char32_t DecodeOne(std::string_view bytes) const;
  void BuildTables();

  struct ConverterCloser {
    void operator()(UConverter* converter) const noexcept;
  };

  std::string name_;
  std::unique_ptr<UConverter, ConverterCloser> converter_;
  mutable std::mutex converter_lock_;
  std::int32_t max_char_size_ = 1;
  // Decoded bytes: single_[b] for a character of one byte, double_[lead << 8 |
  // trail] for two (built when no character is longer); kUndecodable otherwise.
  std::vector<char32_t> single_;
  std::vector<char32_t> double_;
};

}  // namespace mvr
