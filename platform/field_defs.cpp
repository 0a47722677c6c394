/*
 * Builds and searches a dataset's list of field definitions: Add numbers each entry by its place,
 * and Find goes through IndexOf, a linear scan that compares names with SameText.
 */
#include "platform/field_defs.h"

#include <cctype>

namespace platform {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::toupper is undefined for negative values other than EOF, which a plain char above 0x7F
    // may be.
    auto ca = static_cast<unsigned char>(a[i]);
    auto cb = static_cast<unsigned char>(b[i]);
    if (std::toupper(ca) != std::toupper(cb)) return false;
  }
  return true;
}

// The returned reference points into the vector, so a later Add may reallocate and leave it
// dangling.
TFieldDef& TFieldDefs::Add(std::string_view name, TFieldType type, std::int32_t size, bool required) {
  TFieldDef def;
  def.Name = std::string(name);
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  def.FieldNo = Count() + 1;
  items_.push_back(std::move(def));
  return items_.back();
}

std::int32_t TFieldDefs::IndexOf(std::string_view name) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (SameText(items_[static_cast<std::size_t>(i)].Name, name)) return i;
  }
  return -1;
}

const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  std::int32_t index = IndexOf(name);
  return index < 0 ? nullptr : &items_[static_cast<std::size_t>(index)];
}

}  // namespace platform
