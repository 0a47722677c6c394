/*
 * Raises the exceptions for the checked arithmetic templates and tests lengths against the bytes
 * left.
 */
#include "engine/common/checked_math.h"

namespace mvr {

void RaiseOverflow(std::string_view what) {
  throw EMVRException(project_errors::kArithmeticOverflow, "Arithmetic overflow: %s", {what});
}

void RaiseOutOfRange(std::string_view what) {
  throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {what});
}

void CheckLength(long long length, long long remaining) {
  // A negative length would pass the upper bound, hence its own test; 0 passes even when nothing
  // remains.
  if (length < 0 || length > remaining) {
    throw EMVRException(project_errors::kLengthOutOfBounds, "Length %d exceeds the %d bytes that remain",
                        {length, remaining});
  }
}

}  // namespace mvr
