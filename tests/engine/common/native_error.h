// What an action raises as EMVRException, for tests that check native codes and messages.
#pragma once

#include <cstdint>
#include <string>

#include "engine/common/mvr_exception.h"

namespace mvr::test {

// The native code an action raises, 0 when it raises nothing.
template <typename F>
std::int32_t CodeOf(F&& action) {
  try {
    action();
  } catch (const EMVRException& error) {
    return error.NativeError();
  }
  return 0;
}

// The message an action raises, empty when it raises nothing.
template <typename F>
std::string MessageOf(F&& action) {
  try {
    action();
  } catch (const EMVRException& error) {
    return error.what();
  }
  return {};
}

}  // namespace mvr::test
