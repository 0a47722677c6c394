// The block executor the BLOB read tests decode on. ctest runs the BLOB
// suites twice: as they are (no executor: one thread) and with
// MVR_TEST_DECODER_THREADS=8, when every stream these tests read gets a pool
// of that many workers, so each test checks the parallel road as well.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/compression/block_decoder_pool.h"

namespace mvr::testing {

inline int TestDecoderThreads() {
  const char* text = std::getenv("MVR_TEST_DECODER_THREADS");
  return text == nullptr ? 1 : std::stoi(text);
}

// Null for one thread; the pool lives for the test process.
inline TMVRBlockExecutor* TestDecoders() {
  static const std::unique_ptr<TMVRBlockDecoderPool> pool =
      TestDecoderThreads() > 1 ? std::make_unique<TMVRBlockDecoderPool>(TestDecoderThreads()) : nullptr;
  return pool.get();
}

}  // namespace mvr::testing
