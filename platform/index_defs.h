// TIndexDef / TIndexDefs: the index definitions of a dataset (name, the
// indexed fields as a ';'-separated list, options). FindIndexForFields is the
// lookup behind IndexFieldNames. Plain values owned by the dataset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct TIndexDef {
  std::string Name;
  std::string Fields;  // "A;B"
  bool Primary = false;
  bool Unique = false;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TIndexDefs {
 public:
  TIndexDef& Add(std::string_view name, std::string_view fields);
  void Clear() { items_.clear(); }
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  const TIndexDef& Items(std::int32_t index) const { return items_.at(static_cast<std::size_t>(index)); }
  const TIndexDef* Find(std::string_view name) const;
  // The first index whose leading fields are `fields` (case-insensitive,
  // ';'-separated). Raises EDatabaseError "No index for fields '%s'" when none
  // serves them.
  const TIndexDef& FindIndexForFields(std::string_view fields) const;

 private:
  std::vector<TIndexDef> items_;
};

}  // namespace platform
