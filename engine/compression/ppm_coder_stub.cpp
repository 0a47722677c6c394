// Placeholder for the PPM coder until its implementation lands: every call
// reports failure, so the "PPM" algorithm is refused cleanly.
#include "engine/compression/ppm_coder.h"

namespace mvr {

bool PpmEncode(const std::uint8_t*, std::int32_t, int, int, EngineBuffer& out, std::int32_t& out_size) {
  out.Reset();
  out_size = 0;
  return false;
}

bool PpmDecode(const std::uint8_t*, std::int32_t, std::int32_t, EngineBuffer& out, std::int32_t& out_size) {
  out.Reset();
  out_size = 0;
  return false;
}

}  // namespace mvr
