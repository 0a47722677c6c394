/*
 * Keeps index definitions in the order they were added and finds them by name or by leading
 * fields. Both lookups scan from the front and ignore case, so the earliest match wins.
 */
#include "platform/index_defs.h"

#include "platform/exception.h"
#include "platform/field_defs.h"
#include "platform/format.h"

namespace platform {
namespace {

// Trims spaces and drops empty parts: "A; B;" gives "A" and "B". The loop runs while start equals
// the size, so the empty tail after a last ';' is visited and dropped.
std::vector<std::string> SplitFields(std::string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view name = list.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace

// The reference is good until the next Add or Clear, since the vector may move its items.
TIndexDef& TIndexDefs::Add(std::string_view name, std::string_view fields) {
  TIndexDef def;
  def.Name = std::string(name);
  def.Fields = std::string(fields);
  items_.push_back(std::move(def));
  return items_.back();
}

const TIndexDef* TIndexDefs::Find(std::string_view name) const {
  for (const TIndexDef& def : items_) {
    if (SameText(def.Name, name)) return &def;
  }
  return nullptr;
}

const TIndexDef& TIndexDefs::FindIndexForFields(std::string_view fields) const {
  std::vector<std::string> wanted = SplitFields(fields);
  for (const TIndexDef& def : items_) {
    std::vector<std::string> have = SplitFields(def.Fields);
    // An empty request matches no index and so ends in the exception.
    if (wanted.empty() || have.size() < wanted.size()) continue;
    bool match = true;
    // Order matters: for an index on "A;B;C", "a;b" matches but "B" does not.
    for (std::size_t i = 0; i < wanted.size() && match; ++i) match = SameText(have[i], wanted[i]);
    if (match) return def;
  }
  throw EDatabaseError(Format("No index for fields '%s'", {std::string(fields)}));
}

}  // namespace platform
