// TFieldDef / TFieldDefs: the field definitions of a dataset as the data
// source reports them (name, type, size, required flag, field number), from
// which the dataset creates its default field objects. Names are looked up
// without regard to case. Plain values owned by the dataset; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/field_type.h"

namespace platform {

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  std::int32_t Size = 0;
  bool Required = false;
  std::int32_t FieldNo = 0;  // 1-based position in the data source
};

class TFieldDefs {
 public:
  // Appends a definition; its FieldNo is its new position (1-based).
  TFieldDef& Add(std::string_view name, TFieldType type, std::int32_t size = 0, bool required = false);
  void Clear() { items_.clear(); }
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  TFieldDef& Items(std::int32_t index) { return items_.at(static_cast<std::size_t>(index)); }
  const TFieldDef& Items(std::int32_t index) const { return items_.at(static_cast<std::size_t>(index)); }
  // Index of the definition named `name` (case-insensitive), -1 when none.
  std::int32_t IndexOf(std::string_view name) const;
  const TFieldDef* Find(std::string_view name) const;

 private:
  std::vector<TFieldDef> items_;
};

// Case-insensitive comparison of ASCII names, as datasets compare field,
// index and component names.
bool SameText(std::string_view a, std::string_view b);

}  // namespace platform
