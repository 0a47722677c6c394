/*
 * Checks that the integer helpers raise a native code instead of wrapping or truncating, and that
 * the memory manager counts the bytes in use, enforces a limit and reports a refusal by the system
 * under a different code. CodeOf turns a raised code into a value, with 0 for no exception. The
 * memory tests share the one TMVRMemoryManager instance, so byte counts are compared with the use
 * found at the start, and a limit is lifted again by setting it to 0.
 */
#include "engine/common/checked_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/common/memory_manager.h"
#include "tests/engine/common/native_error.h"

namespace mvr {
namespace {

using test::CodeOf;

TEST(CheckedMathTest, RaisesInsteadOfWrapping) {
  constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(CheckedAdd<std::int32_t>(kMax32 - 1, 1), kMax32);
  EXPECT_EQ(CodeOf([] { CheckedAdd<std::int32_t>(kMax32, 1); }), project_errors::kArithmeticOverflow);
  EXPECT_EQ(CodeOf([] { CheckedSub<std::int32_t>(std::numeric_limits<std::int32_t>::min(), 1); }),
            project_errors::kArithmeticOverflow);
  // 2^62 times 4 is 2^64, which would wrap to exactly 0 in 64 bits, so a check of the result's
  // sign alone would miss it.
  EXPECT_EQ(CodeOf([] { CheckedMul<std::int64_t>(std::int64_t{1} << 62, 4); }),
            project_errors::kArithmeticOverflow);
  EXPECT_EQ(CodeOf([] { CheckedAdd<std::uint32_t>(0xFFFFFFFFu, 1u); }), project_errors::kArithmeticOverflow);
  EXPECT_EQ(CheckedMul<std::int64_t>(40000, 32768), std::int64_t{1310720000});
}

TEST(CheckedMathTest, CastsAndLengths) {
  EXPECT_EQ(CheckedCast<std::int32_t>(std::int64_t{123}), 123);
  EXPECT_EQ(CodeOf([] { CheckedCast<std::int32_t>(std::int64_t{1} << 31); }),
            project_errors::kValueOutOfRange);
  EXPECT_EQ(CodeOf([] { CheckedCast<std::uint16_t>(-1); }), project_errors::kValueOutOfRange);
  // The limit itself is a valid length: 10 of 10 passes, while 11 and -1 both raise.
  EXPECT_NO_THROW(CheckLength(10, 10));
  EXPECT_EQ(CodeOf([] { CheckLength(11, 10); }), project_errors::kLengthOutOfBounds);
  EXPECT_EQ(CodeOf([] { CheckLength(-1, 10); }), project_errors::kLengthOutOfBounds);
}

TEST(MemoryManagerTest, ZeroBytesAndLimit) {
  auto& memory = TMVRMemoryManager::Instance();
  EXPECT_EQ(CodeOf([&] { memory.Allocate(0); }), 30004);
  std::size_t base = memory.InUse();
  memory.SetLimit(base + 1000);
  try {
    EngineBuffer ok(600);
    EXPECT_EQ(memory.InUse(), base + 600);
    try {
      EngineBuffer too_much(600);
      FAIL();
    } catch (const EMVRException& error) {
      EXPECT_EQ(error.NativeError(), 30286);
      EXPECT_NE(error.Message().find("Memory limit exceeded (Limit = "), std::string::npos);
    }
    // Growing from 600 to 900 must be charged as 300 more. Counting the old and new blocks
    // together would give 1500 and break the limit of 1000 above the base.
    ok.Resize(900);
    EXPECT_EQ(memory.InUse(), base + 900);
  } catch (...) {
    memory.SetLimit(0);
    throw;
  }
  memory.SetLimit(0);
  EXPECT_EQ(memory.InUse(), base);
}

TEST(MemoryManagerTest, LimitMessageShowsTheWholeLimit) {
  auto& memory = TMVRMemoryManager::Instance();
  // The value lies above 2147483647, so a message built through a signed 32-bit number would show
  // -1294967296.
  const std::size_t limit = 3000000000u;
  memory.SetLimit(limit);
  try {
    memory.Allocate(limit + 1);
    ADD_FAILURE();
  } catch (const EMVRException& error) {
    EXPECT_EQ(error.Message(), "Memory limit exceeded (Limit = 3000000000 bytes) - Native error: 30286");
  }
  memory.SetLimit(0);
}

TEST(MemoryManagerTest, SystemRefusalIsNotReportedAsTheLimit) {
#if defined(MVR_SANITIZED)
  GTEST_SKIP() << "the sanitizer allocator aborts on impossible sizes";
#else
  auto& memory = TMVRMemoryManager::Instance();
  const std::size_t base = memory.InUse();
  // Too large for the system allocator, yet small enough that adding it to the bytes in use does
  // not wrap.
  const std::size_t impossible = std::numeric_limits<std::size_t>::max() / 2;
  try {
    memory.Allocate(impossible);
    ADD_FAILURE();
  } catch (const EMVRException& error) {
    EXPECT_EQ(error.NativeError(), project_errors::kOutOfMemory);
    EXPECT_EQ(error.Message(), "Cannot allocate " + std::to_string(impossible) +
                                   " bytes: out of memory - Native error: 30904");
  }
  EngineBuffer small(16);
  try {
    small.Resize(impossible);
    ADD_FAILURE();
  } catch (const EMVRException& error) {
    EXPECT_EQ(error.NativeError(), project_errors::kOutOfMemory);
  }
  EXPECT_EQ(small.size(), 16u) << "a failed resize keeps the block";
  small.Reset();
  EXPECT_EQ(memory.InUse(), base);
#endif
}

}  // namespace
}  // namespace mvr
