/*
 * Carries names between UTF-8 and the database's code page. EncodingOption picks the page,
 * StoredName encodes a typed name, and MatchTableName or MatchStoredName then settles it against
 * the names in the database; NameForDisplay and TextJson go the other way, for screens and JSON.
 */
#include "tools/mvrdb/names.h"

#include <algorithm>
#include <cstdio>

#include "engine/common/mvr_exception.h"
#include "engine/components/database.h"
#include "engine/core/code_page.h"
#include "engine/local/local_session.h"
#include "platform/display_text.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/command.h"
#include "tools/mvrdb/json_text.h"

namespace mvrdb {
namespace {

// Folds a to z only; other bytes must be equal. The sizes are compared first because std::equal
// reads as many bytes of `b` as `a` has.
bool SameAsciiName(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

const mvr::TMVRCodePage& EncodingOption(const ArgParser& parser) {
  const std::string name = parser.Value(kEncodingOption).value_or(mvr::TMVRCodePage::kDefaultName);
  try {
    return mvr::TMVRCodePage::ForName(name);
  } catch (const mvr::EMVRException&) {
    const std::string shown = platform::EscapeForDisplay(name);
    // Both kinds of refused name arrive as the same exception, so this second lookup decides which
    // message fits.
    if (mvr::TMVRCodePage::IsConverterName(name)) throw UsageError("not a byte-oriented encoding: " + shown);
    throw UsageError("unknown encoding: " + shown +
                     " (an ICU code page name such as ISO-8859-1, windows-1252 or CP936)");
  }
}

std::string StoredName(std::string_view typed, std::string_view what, const mvr::TMVRCodePage& code_page) {
  std::optional<std::string> stored = code_page.Encode(typed);
  if (!stored) {
    throw UsageError(std::string(what) + " name '" + platform::EscapeForDisplay(typed) +
                     "' cannot be written in the database's code page (" + code_page.Name() + ")");
  }
  return *stored;
}

std::string MatchStoredName(const std::string& name, const std::vector<std::string>& stored,
                            const mvr::TMVRCodePage& code_page) {
  // A full pass before the wider comparison, so an ASCII match late in the list beats an earlier
  // looser one: with "é" and "É" stored, "É" stays "É". The name is returned as given, not in its
  // stored spelling.
  for (const std::string& each : stored) {
    if (SameAsciiName(each, name)) return name;
  }
  for (const std::string& each : stored) {
    if (code_page.SameTextIgnoringCase(each, name)) return each;
  }
  return name;
}

std::string MatchTableName(mvr::TMVRDatabase& database, const std::string& name,
                           const mvr::TMVRCodePage& code_page) {
  std::vector<std::string> tables;
  // Without an engine session there are no tables to list, so the name goes on unchanged.
  if (database.EngineSession() == nullptr) return name;
  database.EngineSession()->GetTableNames(tables);
  return MatchStoredName(name, tables, code_page);
}

std::string NameForDisplay(std::string_view stored, const mvr::TMVRCodePage& code_page) {
  std::string out;
  out.reserve(stored.size() * 2);
  code_page.ForEachCharacter(stored, [&](char32_t c, std::string_view bytes) {
    if (c != mvr::TMVRCodePage::kUndecodable && platform::IsDisplayable(c)) {
      out += code_page.ToUtf8(bytes);
      return;
    }
    // Each byte of the character is written, so a two-byte one gives two escapes. The bytes are
    // taken as unsigned because a negative char would widen to more than two hex digits; 0x9F
    // gives \x9f.
    for (unsigned char b : bytes) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    }
  });
  return out;
}

std::string TextJson(std::string_view stored, const mvr::TMVRCodePage& code_page) {
  return JsonString(code_page.ToUtf8(stored));
}

}  // namespace mvrdb
