/*
 * Records the descent from root to leaf and finds the level where a walk can step sideways,
 * judging by the counts stored at Push time, not by the pages.
 */
#include "engine/core/btree/key_path.h"

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {

void TMVRKeyPath::Push(std::int32_t page_no, std::int32_t index, std::int32_t count) {
  if (depth_ >= kMaxDepth) {
    throw EMVRException(project_errors::kIndexTreeTooDeep, "Index tree deeper than %d levels at page %d",
                        {kMaxDepth, page_no});
  }
  levels_[static_cast<std::size_t>(depth_++)] = Level{page_no, index, count};
}

std::int32_t TMVRKeyPath::MovableLevel(bool right) const {
  // Starts at the leaf's parent; a path of one level gives -1 at once.
  std::int32_t level = depth_ - 2;
  while (level >= 0) {
    const Level& at = At(level);
    if (right ? at.index < at.count - 1 : at.index > 0) break;
    --level;
  }
  return level;
}

}  // namespace mvr
