#include "engine/compression/block_decoder_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "tests/engine/common/native_error.h"

namespace mvr {
namespace {

using test::CodeOf;

TEST(BlockDecoderPoolTest, WorkerCountIsBounded) {
  for (const int workers : {0, -1, 17}) {
    EXPECT_EQ(CodeOf([&] { TMVRBlockDecoderPool pool(workers); }), 30901) << workers;
  }
  TMVRBlockDecoderPool pool(16);
  EXPECT_EQ(pool.Workers(), 16);
  const int usable = TMVRBlockDecoderPool::UsableProcessors();
  EXPECT_GE(usable, 1);
  EXPECT_LE(usable, 16);
}

// Several posting threads against a queue of 2 x 2 entries: every task runs
// once, and the pool's destruction runs what is still queued.
TEST(BlockDecoderPoolTest, RunsEveryTaskPostedBeforeItIsDestroyed) {
  std::atomic<int> ran{0};
  {
    TMVRBlockDecoderPool pool(2);
    std::vector<std::jthread> posters;
    for (int p = 0; p < 3; ++p) {
      posters.emplace_back([&] {
        for (int i = 0; i < 500; ++i) pool.Post([&ran] { ran.fetch_add(1); });
      });
    }
  }
  EXPECT_EQ(ran.load(), 1500);
}

TEST(BlockDecoderPoolTest, TaskGroupWaitsForItsTasksWhenLeftByAnException) {
  TMVRBlockDecoderPool pool(4);
  std::vector<int> results(64, 0);
  try {
    TMVRTaskGroup group(pool);
    for (std::size_t i = 0; i < results.size(); ++i) {
      group.Post([&group, &results, i] {
        const int value = static_cast<int>(i) * 2;
        group.Finish([&] { results[i] = value; });
      });
    }
    throw std::runtime_error("caller leaves early");
  } catch (const std::runtime_error&) {
  }
  // Every task finished before the group was gone (else this races or crashes).
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], static_cast<int>(i) * 2);
}

}  // namespace
}  // namespace mvr
