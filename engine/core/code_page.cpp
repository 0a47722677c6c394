/*
 * Turns stored bytes into code points, and UTF-8 into stored bytes, by way of ICU converters. The
 * constructor opens a converter, makes it stop on errors, and then fills lookup tables by running
 * DecodeOne on candidate byte sequences. Reading goes through DecodeAt, which tries the tables
 * first and falls back to the converter only for code pages with longer characters; the text loops
 * advance by the length it returns. Encode uses the converter the other way and then decodes its
 * own output to check it. The converter keeps state between calls, so its use after construction
 * is guarded by converter_lock_.
 */
#include "engine/core/code_page.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <map>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/common/utf8.h"

namespace mvr {
namespace {

[[noreturn]] void ThrowUnknown(const std::string& name) {
  throw EMVRException(project_errors::kCodePageUnknown, "Unknown code page '%s'", {name});
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose high bits
    // 0x3D give D83D and low ten bits 0x200 give DE00.
    out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// The one code point of `units`, or kUndecodable when they hold another count.
char32_t SingleCodePoint(const UChar* units, std::int32_t count) {
  if (count == 1 && !U16_IS_SURROGATE(units[0])) return units[0];
  if (count == 2 && U16_IS_LEAD(units[0]) && U16_IS_TRAIL(units[1])) {
    return U16_GET_SUPPLEMENTARY(units[0], units[1]);
  }
  // Covers no output, a lone surrogate, and bytes that map to a sequence of several code points.
  return TMVRCodePage::kUndecodable;
}

// Encodings whose bytes mean different characters after a shift or escape
// sequence: a character cannot be read without what came before it.
bool IsStateful(UConverterType type) {
  switch (type) {
    case UCNV_ISO_2022:
    case UCNV_HZ:
    case UCNV_SCSU:
    case UCNV_BOCU1:
    case UCNV_UTF7:
    case UCNV_IMAP_MAILBOX:
    case UCNV_EBCDIC_STATEFUL:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TMVRCodePage::ConverterCloser::operator()(UConverter* converter) const noexcept {
  ucnv_close(converter);
}

// A refusal throws out of the constructor; converter_ is already a complete member by then, so an
// opened converter is still closed.
TMVRCodePage::TMVRCodePage(const std::string& name) : name_(name) {
  // ICU opens its default converter for an empty name.
  if (name.empty()) ThrowUnknown(name);
  UErrorCode status = U_ZERO_ERROR;
  converter_.reset(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status) || !converter_) ThrowUnknown(name);
  // Stop (rather than substitute) on bytes and characters without a mapping.
  ucnv_setToUCallBack(converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter_.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // ICU calls do nothing when status already holds a failure, so one test covers both callback
  // calls. Single-byte EBCDIC pages are not stateful and pass here; the printable ASCII loop below
  // refuses them.
  if (U_FAILURE(status) || IsStateful(ucnv_getType(converter_.get()))) ThrowUnknown(name);
  max_char_size_ = ucnv_getMaxCharSize(converter_.get());
  // Needs the stop callbacks and max_char_size_ set above: with ICU's substituting default, an
  // unmapped byte would enter the tables as a real character.
  BuildTables();
  // Text ends at a zero byte and names are printable ASCII in their ASCII
  // part; control bytes may map elsewhere (IBM code pages swap 1A, 1C, 7F).
  if (single_[0] != 0) ThrowUnknown(name);
  for (char32_t c = 0x20; c < 0x7F; ++c) {
    if (single_[c] != c) ThrowUnknown(name);
  }
}

TMVRCodePage::~TMVRCodePage() = default;

char32_t TMVRCodePage::DecodeOne(std::string_view bytes) const {
  UChar units[8];
  UErrorCode status = U_ZERO_ERROR;
  std::lock_guard guard(converter_lock_);
  // ucnv_toUChars resets the decoding state first and treats the end of `bytes` as the end of
  // input, so a truncated character is a failure and nothing carries over to the next call.
  const std::int32_t count = ucnv_toUChars(converter_.get(), units, 8, bytes.data(),
                                           static_cast<std::int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return kUndecodable;
  return SingleCodePoint(units, count);
}

void TMVRCodePage::BuildTables() {
  single_.assign(256, kUndecodable);
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    single_[static_cast<std::size_t>(b)] = DecodeOne(std::string_view(&byte, 1));
  }
  if (max_char_size_ != 2) return;
  double_.assign(1 << 16, kUndecodable);
  for (int lead = 0; lead < 256; ++lead) {
    // DecodeAt accepts a byte that decodes alone before it looks at pairs, so the row of such a
    // lead byte would never be read.
    if (single_[static_cast<std::size_t>(lead)] != kUndecodable) continue;
    for (int trail = 0; trail < 256; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      // The lead byte selects a row of 256: 81 40 is stored at index 0x8140.
      double_[static_cast<std::size_t>(lead << 8 | trail)] = DecodeOne(std::string_view(pair, 2));
    }
  }
}

// `at` must be below text.size(). The length returned is at least 1, even for an undecodable byte,
// which is what lets the calling loops end.
TMVRCodePage::Decoded TMVRCodePage::DecodeAt(std::string_view text, std::size_t at) const {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (single_[lead] != kUndecodable) return {single_[lead], 1};
  const std::size_t left = text.size() - at;
  if (max_char_size_ == 2) {
    if (left >= 2) {
      const auto trail = static_cast<unsigned char>(text[at + 1]);
      const char32_t c = double_[static_cast<std::size_t>(lead << 8 | trail)];
      if (c != kUndecodable) return {c, 2};
    }
    return {kUndecodable, 1};
  }
  const std::size_t longest = std::min(left, static_cast<std::size_t>(max_char_size_));
  // Shortest first works because an incomplete character fails to decode. In UTF-8, C3 has no
  // entry in single_, and C3 A9 then gives U+00E9 with length 2.
  for (std::size_t length = 2; length <= longest; ++length) {
    const char32_t c = DecodeOne(text.substr(at, length));
    if (c != kUndecodable) return {c, length};
  }
  return {kUndecodable, 1};
}

void TMVRCodePage::ForEachCharacter(
    std::string_view text,
    const std::function<void(char32_t code_point, std::string_view stored)>& each) const {
  for (std::size_t at = 0; at < text.size();) {
    const Decoded decoded = DecodeAt(text, at);
    each(decoded.code_point, text.substr(at, decoded.length));
    at += decoded.length;
  }
}

// Called for every comparison of text keys: a plain loop, no callback.
std::u16string TMVRCodePage::ToCollationText(std::string_view text) const {
  std::u16string out(text.size() * 2, u'\0');
  out.resize(WriteCollationText(text, out.data()));
  return out;
}

// The view points into `buffer`, so it lasts only until the buffer is reused or destroyed;
// comparing two keys takes two buffers.
std::u16string_view TMVRCodePage::ToCollationText(std::string_view text, CollationBuffer& buffer) const {
  if (text.size() > buffer.units.size() / 2) {
    buffer.spill = ToCollationText(text);
    return buffer.spill;
  }
  return std::u16string_view(buffer.units.data(), WriteCollationText(text, buffer.units.data()));
}

// `out` needs room for two units per byte of `text`, and no terminator is written. The worst case
// is an undecodable byte: 81 becomes U+F0081, written as DB80 DC81.
std::size_t TMVRCodePage::WriteCollationText(std::string_view text, char16_t* out) const {
  char16_t* const start = out;
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    const char32_t c =
        d.code_point != kUndecodable ? d.code_point : kUndecodableBase + static_cast<unsigned char>(text[at]);
    if (c < 0x10000) {
      *out++ = static_cast<char16_t>(c);
    } else {
      *out++ = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    at += d.length;
  }
  return static_cast<std::size_t>(out - start);
}

std::string TMVRCodePage::ToUtf8(std::string_view text) const {
  std::string out;
  // Only a first estimate: byte E9 in ISO-8859-1 grows to C3 A9, and the string then reallocates
  // as needed.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Decoded d = DecodeAt(text, at);
    AppendUtf8(out, d.code_point != kUndecodable ? d.code_point : 0xFFFD);
    at += d.length;
  }
  return out;
}

std::optional<std::string> TMVRCodePage::Encode(std::string_view utf8) const {
  if (utf8.empty()) return std::string();
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t length = 0;
  // UTF-8 never has fewer bytes than UTF-16 has units (four bytes give two units), so this size
  // suffices.
  std::u16string units(utf8.size(), u'\0');
  u_strFromUTF8(reinterpret_cast<UChar*>(units.data()), static_cast<std::int32_t>(units.size()), &length,
                utf8.data(), static_cast<std::int32_t>(utf8.size()), &status);
  // ASCII text fills the buffer exactly, and ICU then reports a missing terminator. That is a
  // warning, not a failure, and does not stop the conversion below.
  if (U_FAILURE(status)) return std::nullopt;
  units.resize(static_cast<std::size_t>(length));
  // The macro adds ten units of slack before multiplying: 3 units at 2 bytes each reserve 26
  // bytes.
  std::string stored(UCNV_GET_MAX_BYTES_FOR_STRING(units.size(), max_char_size_), '\0');
  {
    // The block ends the lock before the check below, because decoding may call DecodeOne, which
    // takes the same non-recursive mutex.
    std::lock_guard guard(converter_lock_);
    ucnv_resetFromUnicode(converter_.get());
    const std::int32_t written =
        ucnv_fromUChars(converter_.get(), stored.data(), static_cast<std::int32_t>(stored.size()),
                        reinterpret_cast<const UChar*>(units.data()), length, &status);
    if (U_FAILURE(status)) return std::nullopt;
    stored.resize(static_cast<std::size_t>(written));
  }
  // A character written through a one-way mapping would read back as another.
  std::u16string back;
  ForEachCharacter(stored,
                   [&](char32_t c, std::string_view) { AppendUtf16(back, c != kUndecodable ? c : 0xFFFD); });
  if (back != units) return std::nullopt;
  return stored;
}

// In ISO-8859-1, C9 and E9 both fold to U+00E9 and match. Undecodable bytes count by value, so 81
// and 82 keep two texts different.
bool TMVRCodePage::SameTextIgnoringCase(std::string_view a, std::string_view b) const {
  auto folded = [&](std::string_view text) {
    std::u32string out;
    ForEachCharacter(text, [&](char32_t c, std::string_view stored) {
      out += c != kUndecodable
                 ? static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT))
                 : kUndecodableBase + static_cast<unsigned char>(stored[0]);
    });
    return out;
  };
  return folded(a) == folded(b);
}

// A true answer does not mean ForName accepts the name: UTF-16 opens here, but the constructor
// refuses it.
bool TMVRCodePage::IsConverterName(const std::string& name) {
  if (name.empty()) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
  return U_SUCCESS(status) && converter != nullptr;
}

// The lock is held while a page is built, so two threads never build the same name twice, but
// requests for other names wait too. Entries are never erased, which keeps returned references
// valid. The key is the spelling given, so two aliases of one code page yield two objects.
const TMVRCodePage& TMVRCodePage::ForName(const std::string& name) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<TMVRCodePage>> made;
  std::lock_guard guard(lock);
  auto found = made.find(name);
  if (found != made.end()) return *found->second;
  auto page = std::make_unique<TMVRCodePage>(name);  // raises before anything is kept
  return *made.emplace(name, std::move(page)).first->second;
}

}  // namespace mvr
