/*
 * Carries table and field names between the UTF-8 a user types and the Latin-1 the database
 * stores. StoredName converts, the Match functions then find the stored spelling, and
 * NameForDisplay goes the other way.
 */
#include "tools/mvrdb/names.h"

#include <algorithm>

#include "engine/components/database.h"
#include "engine/core/metadata/meta_object_def.h"
#include "engine/local/local_session.h"
#include "platform/code_page.h"
#include "platform/display_text.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

bool SameAsciiName(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

std::string StoredName(std::string_view typed, std::string_view what) {
  std::optional<std::string> stored = platform::Utf8ToLatin1(typed);
  if (!stored) {
    throw UsageError(std::string(what) + " name '" + platform::EscapeForDisplay(typed) +
                     "' cannot be written in the database's code page (ISO-8859-1)");
  }
  return *stored;
}

// An ASCII-only match returns the name as typed; only a match through SameName returns the stored
// spelling. Without a match the name comes back unchanged, so the later lookup has to report it.
std::string MatchStoredName(const std::string& name, const std::vector<std::string>& stored) {
  for (const std::string& each : stored) {
    if (SameAsciiName(each, name)) return name;
  }
  for (const std::string& each : stored) {
    if (mvr::SameName(each, name)) return each;
  }
  return name;
}

std::string MatchTableName(mvr::TMVRDatabase& database, const std::string& name) {
  std::vector<std::string> tables;
  // Without an engine session there is no list to match against.
  if (database.EngineSession() == nullptr) return name;
  database.EngineSession()->GetTableNames(tables);
  return MatchStoredName(name, tables);
}

std::string NameForDisplay(std::string_view stored) { return platform::Latin1ForDisplay(stored); }

}  // namespace mvrdb
