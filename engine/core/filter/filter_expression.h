// TMVRFilterExpression: a parsed filter bound to the fields of one table
// (filter_parser.h makes it). Its tests read a record buffer in the table's
// layout and follow three-valued logic: a comparison that meets NULL is
// unknown, NOT unknown is unknown, and a record passes only when the whole
// expression is true.
//
// The field definitions and the collation it was bound to must outlive it.
// Immutable after parsing; may be used from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/core/filter/field_value.h"
#include "engine/core/index/text_collation.h"
#include "engine/core/metadata/field_def.h"

namespace mvr {

enum class TMVRFilterOperator { kEqual, kNotEqual, kLess, kLessOrEqual, kGreater, kGreaterOrEqual };

struct TMVRFilterNode {
  enum class Kind { kCompare, kIsNull, kLike, kAnd, kOr, kNot };

  Kind kind = Kind::kCompare;
  // kCompare, kIsNull, kLike: the table field and, but for kIsNull, the value.
  std::int32_t field_no = -1;
  TMVRFilterOperator op = TMVRFilterOperator::kEqual;
  TMVRFieldValue value;
  // IS NOT NULL, NOT LIKE.
  bool negated = false;
  // kAnd, kOr: both; kNot: left.
  std::unique_ptr<TMVRFilterNode> left;
  std::unique_ptr<TMVRFilterNode> right;
};

class TMVRFilterExpression {
 public:
  enum class Truth { kFalse, kTrue, kUnknown };

  TMVRFilterExpression(std::unique_ptr<TMVRFilterNode> root, const TMVRFieldDefs& fields,
                       const TMVRTextCollation& collation)
      : root_(std::move(root)), fields_(&fields), collation_(&collation) {}

  // Whether the record (a buffer of the table's layout) passes.
  bool Matches(std::span<const std::uint8_t> record) const {
    return Evaluate(*root_, record) == Truth::kTrue;
  }
  Truth Evaluate(std::span<const std::uint8_t> record) const { return Evaluate(*root_, record); }
  const TMVRFilterNode& Root() const { return *root_; }

 private:
  Truth Evaluate(const TMVRFilterNode& node, std::span<const std::uint8_t> record) const;
  Truth Compare(const TMVRFilterNode& node, std::span<const std::uint8_t> record) const;
  Truth Like(const TMVRFilterNode& node, std::span<const std::uint8_t> record) const;

  std::unique_ptr<TMVRFilterNode> root_;
  const TMVRFieldDefs* fields_;
  const TMVRTextCollation* collation_;
};

}  // namespace mvr
