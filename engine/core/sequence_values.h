// The per-sequence store of last generated values that an engine session
// keeps; the field manager remembers and looks up autoincrement values in it.
#pragma once

#include <cstdint>

namespace mvr {

class TMVRSequenceValues {
 public:
  virtual ~TMVRSequenceValues() = default;
  virtual void RememberLastValue(std::int32_t object_id, std::int64_t value) = 0;
  virtual bool FindLastValue(std::int32_t object_id, std::int64_t& value) const = 0;
  // True when asking for a value that was never generated is an error.
  virtual bool MissingValueIsError() const = 0;
};

}  // namespace mvr
