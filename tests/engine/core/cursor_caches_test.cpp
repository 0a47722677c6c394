/*
 * Checks the bit array, the record bitmap built on it and the cache of an index position. The
 * bitmap turns record IDs into bit numbers through a pair of functions supplied by the caller, so
 * its counts and searches are those of the bit array. The cache answers for the exact values it
 * was filled with.
 */
#include "engine/core/cursor_caches.h"

#include <gtest/gtest.h>

#include "tests/engine/core/memory_page_store.h"
#include "tests/engine/core/stream_bytes.h"

namespace mvr {
namespace {

using testing::NativeCodeOf;

TEST(BitsArrayTest, CountsRanksAndBounds) {
  TMVRBitsArray bits;
  bits.SetSize(20);
  for (int i : {1, 5, 8, 19}) bits.SetBit(i, true);
  bits.SetBit(5, true);  // unchanged: the count stays
  EXPECT_EQ(bits.SetBitCount(), 4);
  // Ranks count from 0: bits 1, 5, 8, 19 have ranks 0 to 3.
  EXPECT_EQ(bits.NthSetBit(2), 8);
  EXPECT_EQ(bits.RankOfBit(8), 2);
  // Bit 7 is clear, so the rank is that of the nearest set bit below it, bit 5.
  EXPECT_EQ(bits.RankOfBit(7), 1);
  // Without a start the search begins at one end; with one, the start bit itself is excluded.
  EXPECT_EQ(bits.FindSetBit(std::nullopt, true), 1);
  EXPECT_EQ(bits.FindSetBit(std::nullopt, false), 19);
  EXPECT_EQ(bits.FindSetBit(8, true), 19);
  EXPECT_EQ(bits.FindSetBit(1, false), std::nullopt);
  EXPECT_EQ(NativeCodeOf([&] { bits.NthSetBit(4); }), 10428);
  EXPECT_EQ(NativeCodeOf([&] { bits.RankOfBit(20); }), 10429);
  EXPECT_EQ(NativeCodeOf([&] { bits.GetBit(20); }), 10395);
  bits.SetSize(9);
  EXPECT_EQ(bits.SetBitCount(), 3) << "shrinking recounts";
  bits.SetSize(30);
  EXPECT_FALSE(bits.GetBit(19)) << "growing adds cleared bits";
  bits.SetAll();
  EXPECT_EQ(bits.NthSetBit(17), 17);
  EXPECT_EQ(bits.RankOfBit(17), 17);
}

TEST(BitsArrayTest, StreamForm) {
  TMVRBitsArray bits;
  bits.SetSize(10);
  bits.SetBit(9, true);
  const auto bytes = testing::SavedBytes([&](platform::TStream& s) { bits.SaveToStream(s); });
  // The last term is the bit data: 10 bits round up to 2 bytes.
  ASSERT_EQ(bytes.size(), 4u + 4 + 2);
  TMVRBitsArray loaded;
  loaded.LoadFromStream(*testing::StreamOf(bytes));
  EXPECT_TRUE(loaded.GetBit(9));
  EXPECT_EQ(loaded.SetBitCount(), 1);
  EXPECT_EQ(NativeCodeOf([&] { loaded.LoadFromStream(*testing::StreamOf(bytes, 9)); }), 10402);
  EXPECT_EQ(NativeCodeOf([&] { loaded.LoadFromStream(*testing::StreamOf(bytes, 5)); }), 10426);
}

TEST(RecordBitmapTest, RecordsByPosition) {
  EXPECT_EQ(NativeCodeOf([] { TMVRRecordBitmap bitmap(nullptr); }), 10425);
  // The two functions must be inverses. {3, 4} becomes bit 34 and {7, 0} bit 70, which holds while
  // slots stay below 10.
  const TMVRRecordPositions positions{
      [](const TMVRRecordID& id) { return std::int64_t{id.PageNo} * 10 + id.Slot; },
      [](std::int64_t n) {
        return TMVRRecordID{static_cast<std::int32_t>(n / 10), static_cast<std::uint16_t>(n % 10)};
      }};
  TMVRRecordBitmap bitmap(&positions);
  bitmap.SetSize(100);
  bitmap.SetRecord({3, 4}, true);
  bitmap.SetRecord({7, 0}, true);
  EXPECT_EQ(bitmap.Count(), 2);
  EXPECT_EQ(bitmap.RecordNoOf({7, 0}), 1);
  EXPECT_EQ(bitmap.RecordOf(0), (TMVRRecordID{3, 4}));
  EXPECT_EQ(bitmap.Find(TMVRRecordID{3, 4}, true), (TMVRRecordID{7, 0}));
  bitmap.Clear();
  EXPECT_FALSE(bitmap.Built);
  EXPECT_EQ(bitmap.Count(), 0);

  TMVRIndexPositionCache cache;
  // A new cache must not match even placeholder arguments.
  EXPECT_FALSE(cache.ValidFor(-1, {}, -1));
  TMVRKeyPath path;
  path.Push(5, 0, 1);
  cache.Fill(9, {3, 4}, 12, path);
  EXPECT_TRUE(cache.ValidFor(9, {3, 4}, 12));
  EXPECT_FALSE(cache.ValidFor(9, {3, 4}, 13)) << "the table changed";
}

}  // namespace
}  // namespace mvr
