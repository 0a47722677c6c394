// The one failure type of the PPM coder's internals: input that runs out,
// output that does not fit, or a model state that valid data cannot reach.
// It never leaves PpmEncode / PpmDecode, which turn it into a false result.
#pragma once

namespace mvr::ppm {

struct PpmFailure {
  const char* what;
};

[[noreturn]] inline void Fail(const char* what) { throw PpmFailure{what}; }

}  // namespace mvr::ppm
