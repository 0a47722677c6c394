/*
 * Pins down the stored form of one block header and the lookup over an ordered list of them. Store
 * and Load are checked against fixed bytes, then the array is filled by Append, searched by
 * position, shortened and cleared.
 */
#include "engine/compression/compressed_stream_block_headers.h"

#include <gtest/gtest.h>

#include <array>

namespace mvr {
namespace {

TEST(CompressedStreamBlockHeaderTest, StoredLayoutIsLittleEndianAndPacked) {
  TMVRCompressedStreamBlockHeader header;
  header.CompressedSize = 0x01020304;
  header.UncompSize = -2;
  header.Crc32 = 0xA1B2C3D4;
  header.RecordSize = 0x0102030405060708;
  // Three 4-byte fields and one 8-byte field make 20 bytes, so padding before RecordSize would
  // break the layout.
  std::array<std::uint8_t, 20> bytes{};
  header.Store(bytes.data());
  const std::array<std::uint8_t, 20> expected = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xD4, 0xC3,
                                                 0xB2, 0xA1, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(bytes, expected);
  auto back = TMVRCompressedStreamBlockHeader::Load(bytes.data());
  EXPECT_EQ(back.CompressedSize, header.CompressedSize);
  EXPECT_EQ(back.UncompSize, header.UncompSize);
  EXPECT_EQ(back.Crc32, header.Crc32);
  EXPECT_EQ(back.RecordSize, header.RecordSize);
}

TEST(CompressedStreamBlockHeadersArrayTest, KeepsBlockOrderAndFindsByPosition) {
  TMVRCompressedStreamBlockHeadersArray array;
  EXPECT_EQ(array.FindByPosition(0), -1);
  for (std::int64_t i = 0; i < 5; ++i) {
    TMVRCompressedStreamBlockHeader header;
    header.UncompSize = static_cast<std::int32_t>(i);
    array.Append(header, 100 + 50 * i);
  }
  EXPECT_EQ(array.Count(), 5);
  EXPECT_EQ(array.Header(3).UncompSize, 3);
  EXPECT_EQ(array.Position(3), 250);
  struct Case {
    std::int64_t position;
    std::int64_t index;
  };
  // Blocks start at 100, 150, 200, 250 and 300, and the last start not above the position wins:
  // 149 gives 0, 150 gives 1. The last block has no upper bound, so 1000 gives 4.
  for (const Case& c : {Case{99, -1}, Case{100, 0}, Case{149, 0}, Case{150, 1}, Case{300, 4}, Case{1000, 4}}) {
    EXPECT_EQ(array.FindByPosition(c.position), c.index) << c.position;
  }
  array.SetCount(2);
  EXPECT_EQ(array.Count(), 2);
  EXPECT_THROW(array.Header(2), std::out_of_range);
  array.Clear();
  EXPECT_TRUE(array.Empty());
}

}  // namespace
}  // namespace mvr
