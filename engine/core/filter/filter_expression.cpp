/*
 * Evaluates a filter tree against one record buffer in three-valued logic. Evaluate recurses
 * through NOT, AND and OR nodes and hands comparisons and LIKE tests to Compare and Like, which
 * give Unknown when the field or the value is NULL. Unknown is carried up the tree as its own
 * result, because NOT must not turn it into True.
 */
#include "engine/core/filter/filter_expression.h"

#include "engine/core/field_manager.h"
#include "engine/core/filter/like_pattern.h"

namespace mvr {
namespace {

using Truth = TMVRFilterExpression::Truth;

Truth Of(bool value) { return value ? Truth::kTrue : Truth::kFalse; }

Truth Not(Truth t) { return t == Truth::kUnknown ? t : Of(t == Truth::kFalse); }

bool Holds(TMVRFilterOperator op, int order) {
  switch (op) {
    case TMVRFilterOperator::kEqual:
      return order == 0;
    case TMVRFilterOperator::kNotEqual:
      return order != 0;
    case TMVRFilterOperator::kLess:
      return order < 0;
    case TMVRFilterOperator::kLessOrEqual:
      return order <= 0;
    case TMVRFilterOperator::kGreater:
      return order > 0;
    case TMVRFilterOperator::kGreaterOrEqual:
      return order >= 0;
  }
  return false;
}

}  // namespace

TMVRFilterExpression::Truth TMVRFilterExpression::Evaluate(const TMVRFilterNode& node,
                                                           std::span<const std::uint8_t> record) const {
  switch (node.kind) {
    case TMVRFilterNode::Kind::kCompare:
      return Compare(node, record);
    case TMVRFilterNode::Kind::kIsNull:
      // The inequality flips the test for a negated node: a NULL field under IS NOT NULL gives
      // true != true, so False. The result is never Unknown.
      return Of(TMVRBaseFieldManager::IsNull(record, node.field_no) != node.negated);
    case TMVRFilterNode::Kind::kLike:
      return Like(node, record);
    case TMVRFilterNode::Kind::kNot:
      return Not(Evaluate(*node.left, record));
    case TMVRFilterNode::Kind::kAnd: {
      const Truth a = Evaluate(*node.left, record);
      // False decides an AND even beside Unknown, so only False skips the right side. With a NULL
      // and b 3, a = 1 AND b = 2 is Unknown AND False, which is False.
      if (a == Truth::kFalse) return a;
      const Truth b = Evaluate(*node.right, record);
      if (b == Truth::kFalse) return b;
      return a == Truth::kTrue && b == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
    }
    case TMVRFilterNode::Kind::kOr: {
      const Truth a = Evaluate(*node.left, record);
      // True decides an OR in the same way, while Unknown OR False stays Unknown.
      if (a == Truth::kTrue) return a;
      const Truth b = Evaluate(*node.right, record);
      if (b == Truth::kTrue) return b;
      return a == Truth::kFalse && b == Truth::kFalse ? Truth::kFalse : Truth::kUnknown;
    }
  }
  return Truth::kUnknown;
}

TMVRFilterExpression::Truth TMVRFilterExpression::Compare(const TMVRFilterNode& node,
                                                          std::span<const std::uint8_t> record) const {
  const TMVRFieldDef& field = fields_->Field(node.field_no);
  const auto order = CompareFieldWithValue(field, node.field_no, record, node.value, *collation_);
  // This tests whether an order exists, not its value: equal operands give 0, which is still
  // present.
  return order ? Of(Holds(node.op, *order)) : Truth::kUnknown;
}

TMVRFilterExpression::Truth TMVRFilterExpression::Like(const TMVRFilterNode& node,
                                                       std::span<const std::uint8_t> record) const {
  // NULL is settled before negation, so NOT LIKE on a NULL field is Unknown and not True.
  if (TMVRBaseFieldManager::IsNull(record, node.field_no) || node.value.kind == TMVRFieldValue::Kind::kNull) {
    return Truth::kUnknown;
  }
  const TMVRFieldDef& field = fields_->Field(node.field_no);
  const bool matches = node.value.kind == TMVRFieldValue::Kind::kWideText
                           ? MatchesLike(WideTextOf(field, record), node.value.wide)
                           : MatchesLike(NarrowTextOf(field, record), node.value.narrow);
  return Of(matches != node.negated);
}

}  // namespace mvr
