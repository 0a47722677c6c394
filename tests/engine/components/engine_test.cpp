/*
 * Follows the block decoder pool through the life of an engine: there is none before the start,
 * one that matches the thread setting while the engine runs, and none after the end. The setting
 * belongs to the engine class and not to an object, so the test first asserts that no engine is
 * running.
 */
#include "engine/components/engine.h"

#include <gtest/gtest.h>

#include <atomic>

#include "engine/common/mvr_exception.h"
#include "engine/compression/block_decoder_pool.h"
#include "tests/engine/common/native_error.h"

namespace mvr {
namespace {

using test::CodeOf;

// Runs one task on `executor` and waits for it.
bool RunsTasks(TMVRBlockExecutor& executor) {
  std::atomic<bool> ran{false};
  {
    // Leaving this block waits for the task, so the flag is declared outside it and outlives the
    // group.
    TMVRTaskGroup group(executor);
    group.Post([&] { group.Finish([&] { ran = true; }); });
  }
  return ran.load();
}

TEST(EngineDecoderPoolTest, BelongsToTheRunningEngine) {
  ASSERT_FALSE(TMVREngine::Started());
  EXPECT_EQ(TMVREngine::BlockDecoders(), nullptr);
  for (const int threads : {-1, 17}) {
    EXPECT_EQ(CodeOf([&] { TMVREngine::SetDecoderThreads(threads); }), 30901) << threads;
  }
  {
    TMVREngineScope engine;
    EXPECT_EQ(TMVREngine::DecoderThreads(), 0);
    TMVRBlockExecutor* fallback = TMVREngine::BlockDecoders();
    // Setting 0 follows the usable processors. With one processor there is no pool, just as with
    // setting 1.
    const int usable = TMVRBlockDecoderPool::UsableProcessors();
    if (usable > 1) {
      ASSERT_NE(fallback, nullptr);
      EXPECT_EQ(fallback->Workers(), usable);
    } else {
      EXPECT_EQ(fallback, nullptr);
    }
    TMVREngine::SetDecoderThreads(1);
    EXPECT_EQ(TMVREngine::BlockDecoders(), nullptr);
    TMVREngine::SetDecoderThreads(3);
    TMVRBlockExecutor* three = TMVREngine::BlockDecoders();
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three->Workers(), 3);
    // Asking again returns the same pool while the setting stays unchanged.
    EXPECT_EQ(TMVREngine::BlockDecoders(), three);
    // A stream opened before the change keeps a working pool.
    TMVREngine::SetDecoderThreads(5);
    EXPECT_EQ(TMVREngine::BlockDecoders()->Workers(), 5);
    EXPECT_TRUE(RunsTasks(*three));
  }
  // The 5 set above must not carry over to the next engine.
  EXPECT_EQ(TMVREngine::DecoderThreads(), 0);
  EXPECT_EQ(TMVREngine::BlockDecoders(), nullptr);
}

}  // namespace
}  // namespace mvr
