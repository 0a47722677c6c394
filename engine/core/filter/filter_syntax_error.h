// EMVRFilterSyntaxError: a filter expression that does not parse, or that
// names a field or compares a value the table cannot take. The message and
// Position() give the 1-based character position of the offending text.
// A plain value, safe to copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/common/mvr_exception.h"

namespace mvr {

class EMVRFilterSyntaxError : public EMVRException {
 public:
  // Native code project_errors::kFilterSyntax; message "Filter expression
  // error at position %d: %s".
  EMVRFilterSyntaxError(std::int32_t position, std::string_view what);

  std::int32_t Position() const noexcept { return position_; }

 private:
  std::int32_t position_;
};

// The 1-based character position (UTF-8 characters) of byte `offset` of `text`.
std::int32_t CharacterPosition(std::string_view text, std::size_t offset);

}  // namespace mvr
