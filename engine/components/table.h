// TMVRTable: the dataset of one table, opened by name (TableName) in its
// natural order or in the order of an index (IndexName or IndexFieldNames).
//
// Owned by its owner component; one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/dataset.h"
#include "engine/core/filter/field_value.h"
#include "engine/core/filter/filter_literal.h"

namespace mvr {

class TMVRFilterExpression;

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

  // A key range on the current index of the open table: the records whose
  // leading columns lie between `start` and `end` (one literal per leading
  // column, as many as given; an empty list leaves that end open), each
  // end included unless its exclusive flag is set. Moves, RecordCount and
  // record numbers then see only those records, and a walk reads only the
  // index pages of the range and their records. Refused on a closed table,
  // without an index, with more values than the index has columns or with
  // a value a column cannot take (30999). Changing the index applies the
  // range's values to the new index's columns and shows the first record;
  // values the new columns cannot take (or natural order) drop the range.
  void SetRange(const std::vector<TMVRFilterLiteral>& start, const std::vector<TMVRFilterLiteral>& end,
                bool start_exclusive = false, bool end_exclusive = false);
  void CancelRange();
  bool Ranged() const noexcept { return ranged_; }
  // A filter expression (filter_parser.h) that records must pass while
  // Filtered is set; parsed against the table's fields when both are set
  // on an open table, or at open (30999 for one that does not parse).
  const std::string& Filter() const noexcept { return filter_; }
  void SetFilter(std::string_view expression);
  bool Filtered() const noexcept { return filtered_; }
  void SetFiltered(bool filtered);
  // How text literals of the filter and the range become stored 8-bit text
  // (unless set, or set empty: the database's code page, TMVRDatabase::SetCodePage);
  // applies from the next SetFilter or SetRange.
  void SetFilterTextEncoder(TMVRNarrowTextEncoder encoder) { encoder_ = std::move(encoder); }

 protected:
  // "Missing TableName property" for a blank name; the engine's table-open
  // errors pass through.
  std::unique_ptr<TMVRLocalCursor> CreateCursor() override;

 private:
  void RefreshIndexDefs();
  std::string ResolveIndexName(TMVRLocalCursor& cursor) const;
  void SwitchIndex();

  std::shared_ptr<const TMVRFilterExpression> ParsedFilter(const TMVRLocalCursor& cursor) const;
  void ApplyFilter();
  void ApplyRange();
  void Refiltered();
  TMVRNarrowTextEncoder TextEncoder(const TMVRLocalCursor& cursor) const;

  std::string table_name_;
  std::string filter_;
  bool filtered_ = false;
  TMVRNarrowTextEncoder encoder_;  // empty: the database's code page
  bool ranged_ = false;
  std::vector<TMVRFilterLiteral> range_start_;
  std::vector<TMVRFilterLiteral> range_end_;
  bool range_start_exclusive_ = false;
  bool range_end_exclusive_ = false;
  bool exclusive_ = false;
  std::string index_;
  bool index_is_fields_ = false;
};

}  // namespace mvr
