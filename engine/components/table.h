// TMVRTable: the dataset of one table, opened by name (TableName) in its
// natural order or in the order of an index (IndexName or IndexFieldNames).
//
// Owned by its owner component; one thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "engine/components/dataset.h"

namespace mvr {

class TMVRTable final : public TMVRDataSet {
 public:
  explicit TMVRTable(platform::TComponent* owner = nullptr);
  ~TMVRTable() override;

  const std::string& TableName() const noexcept { return table_name_; }
  // Refused while open ("Cannot perform this operation on an open dataset").
  void SetTableName(std::string_view name);
  bool Exclusive() const noexcept { return exclusive_; }
  void SetExclusive(bool exclusive);
  // Setting one clears the other; an open table switches its order at once.
  std::string IndexName() const { return index_is_fields_ ? std::string() : index_; }
  void SetIndexName(std::string_view name);
  std::string IndexFieldNames() const { return index_is_fields_ ? index_ : std::string(); }
  void SetIndexFieldNames(std::string_view fields);
  // Whether the table exists in its database (opens the database for the call).
  bool Exists();

 protected:
  // "Missing TableName property" for a blank name; the engine's table-open
  // errors pass through.
  std::unique_ptr<TMVRLocalCursor> CreateCursor() override;

 private:
  void RefreshIndexDefs();
  std::string ResolveIndexName(TMVRLocalCursor& cursor) const;
  void SwitchIndex();

  std::string table_name_;
  bool exclusive_ = false;
  std::string index_;
  bool index_is_fields_ = false;
};

}  // namespace mvr
