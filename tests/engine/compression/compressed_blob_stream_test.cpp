/*
 * Checks a blob stream that keeps a value as a chain of records, each a 20-byte header followed by
 * one compressed block. Value makes the plain bytes, Store writes them into a raw stream and
 * returns the descriptor, and a second stream opened from both is read back with ReadAll. The
 * damage tests change the raw bytes or the descriptor between those two steps and compare the
 * error number from CodeOf, where 0 means nothing was raised. The last part repeats whole-block
 * reads through a pool of decoders and expects the same bytes, codes and positions.
 */
#include "engine/compression/compressed_blob_stream.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/compression/block_decoder_pool.h"
#include "engine/compression/compression.h"
#include "engine/compression/memory_stream.h"
#include "engine/compression/temporary_stream.h"
#include "tests/engine/common/native_error.h"
#include "tests/engine/compression/byte_stream.h"
#include "tests/support/decoder_threads.h"

namespace mvr {
namespace {

using testing::ByteStream;
using Header = TMVRCompressedStreamBlockHeader;

// Small on purpose of the arithmetic: a value of a few thousand bytes already spans several
// blocks, and offsets such as 1500 are easily seen to lie inside block 1.
constexpr std::int32_t kBlock = 1000;

// Runs of 300 bytes alternate between a repeating seven-letter pattern and random bytes, so each
// full block of 1000 holds both kinds. Bytes 0 to 299 are letters, 300 to 599 random, 600 to 899
// letters again. The fixed seed gives the same bytes on each call.
std::vector<std::uint8_t> Value(std::size_t n, unsigned seed = 5) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = (i / 300) % 2 == 0 ? static_cast<std::uint8_t>('a' + i % 7) : static_cast<std::uint8_t>(rng());
  }
  return bytes;
}

// A block size of 0 asks a new stream to pick its size from the mode. Reopening a stored value
// with 0 is an error, so the descriptor must then come from the writing stream.
TMVRBLOBStreamDescriptor Descriptor(std::uint8_t algorithm, std::uint8_t mode = 6,
                                    std::int32_t block = kBlock) {
  TMVRBLOBStreamDescriptor descriptor;
  descriptor.BlockSize = block;
  descriptor.CompAlg = algorithm;
  descriptor.CompMode = mode;
  return descriptor;
}

// Writes `value` as a new value into `raw` (in `piece`-sized writes) and
// returns the descriptor that reopens it.
TMVRBLOBStreamDescriptor Store(ByteStream& raw, const std::vector<std::uint8_t>& value,
                               TMVRBLOBStreamDescriptor descriptor, std::size_t piece = 0) {
  TMVRCompressedBLOBStream stream(raw, descriptor, true, false);
  // A piece of 0 means one write of everything. For an empty value the piece stays 0, but the loop
  // below does not run, so it cannot spin.
  if (piece == 0) piece = value.size();
  for (std::size_t done = 0; done < value.size(); done += piece) {
    auto n = static_cast<std::int32_t>(std::min(piece, value.size() - done));
    EXPECT_EQ(stream.Write(value.data() + done, n), n);
  }
  // Taken after the last write, because the block count and the uncompressed size grow as the
  // value is written and a reopening stream needs both.
  return stream.Descriptor();
}

// Reads from the stream's current position, not from its start, until a read returns 0. A damaged
// block leaves by exception, so the bytes collected so far are lost here; tests that look at them
// call Read directly.
std::vector<std::uint8_t> ReadAll(TMVRCompressedBLOBStream& stream, std::int32_t piece = 1 << 20) {
  stream.SetBlockExecutor(testing::TestDecoders());
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(piece));
  for (;;) {
    std::int32_t n = stream.Read(buffer.data(), piece);
    if (n == 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  return out;
}

using test::CodeOf;

// Does no bounds check: a whole 20-byte header must lie at the position.
Header HeaderAt(const ByteStream& raw, std::int64_t position) {
  return Header::Load(raw.bytes.data() + position);
}
void PutHeader(ByteStream& raw, std::int64_t position, const Header& header) {
  header.Store(raw.bytes.data() + position);
}

class CompressedBlobStreamTest : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(CompressedBlobStreamTest, StoresFullBlocksAndReadsThemBack) {
  const std::uint8_t algorithm = GetParam();
  for (std::size_t n :
       {std::size_t{1}, std::size_t{kBlock}, std::size_t{kBlock + 1}, std::size_t{3 * kBlock + 17}}) {
    ByteStream raw;
    const auto value = Value(n);
    auto descriptor = Store(raw, value, Descriptor(algorithm));
    // Rounds up, so a partly filled last block counts: 1001 bytes give (1001 + 999) / 1000 = 2
    // blocks, and 3017 bytes give 4.
    const std::int64_t blocks = (static_cast<std::int64_t>(n) + kBlock - 1) / kBlock;
    EXPECT_EQ(descriptor.BlockCount, blocks);
    EXPECT_EQ(descriptor.UncompressedSize, static_cast<std::int64_t>(n));
    // Walk the stored chain: records back to back, full blocks, checksums of the plain bytes.
    std::int64_t position = 0;
    for (std::int64_t block = 0; block < blocks; ++block) {
      Header header = HeaderAt(raw, position);
      std::int64_t begin = block * kBlock;
      // Every block but the last is full. With 3017 bytes, block 3 begins at 3000 and its length
      // is min(1000, 17) = 17.
      std::int32_t length =
          static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, static_cast<std::int64_t>(n) - begin));
      EXPECT_EQ(header.UncompSize, length);
      EXPECT_EQ(header.RecordSize, 20 + header.CompressedSize);
      EXPECT_EQ(header.Crc32, ComputeCrc32(0, value.data() + begin, length));
      position += header.RecordSize;
    }
    // The records add up to the whole raw stream, so no bytes were left between them or after the
    // last one.
    EXPECT_EQ(position, raw.GetSize());

    TMVRCompressedBLOBStream reopened(raw, descriptor, false, false);
    EXPECT_EQ(reopened.Size(), static_cast<std::int64_t>(n));
    EXPECT_EQ(ReadAll(reopened), value) << n;
  }
}

TEST_P(CompressedBlobStreamTest, AppendingInSmallPiecesKeepsTheChainValid) {
  ByteStream raw;
  const auto value = Value(4 * kBlock + 3);
  // Pieces of 333 do not line up with the blocks: the fourth write covers bytes 999 to 1331 and
  // crosses into block 1. The count must still be 5, four full blocks and one of 3 bytes, and not
  // one block per write.
  auto descriptor = Store(raw, value, Descriptor(GetParam()), 333);
  EXPECT_EQ(descriptor.BlockCount, 5);
  TMVRCompressedBLOBStream reopened(raw, descriptor, false, false);
  EXPECT_EQ(ReadAll(reopened, 77), value);
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CompressedBlobStreamTest,
                         ::testing::Values(kCompressionZlib, kCompressionBzip, kCompressionPpm),
                         [](const auto& info) { return std::string(CompressionAlgorithmName(info.param)); });

TEST(CompressedBlobStreamReadTest, OverEngineStreams) {
  // The read road: the stored value sits in a temporary stream (here large
  // enough to move to its file) and is copied out whole into a memory stream.
  const auto value = Value(2300000);
  TMVRTemporaryStream raw;
  TMVRBLOBStreamDescriptor descriptor;
  {
    // Block size 0 with mode 1 selects 524288 bytes, and 2300000 bytes then need five blocks, the
    // last one short.
    TMVRCompressedBLOBStream writer(raw, Descriptor(kCompressionZlib, 1, 0), true, false);
    ASSERT_EQ(writer.Write(value.data(), static_cast<std::int32_t>(value.size())), 2300000);
    descriptor = writer.Descriptor();
  }
  EXPECT_EQ(descriptor.BlockSize, 524288);
  EXPECT_EQ(descriptor.BlockCount, 5);
  EXPECT_FALSE(raw.InMemory());
  raw.SetPosition(0);
  TMVRCompressedBLOBStream reader(raw, descriptor, false, false);
  EXPECT_EQ(reader.BlockSize(), 524288);
  TMVRMemoryStream copy;
  reader.SaveToStream(copy);
  // Must stop the test on a wrong size, since the comparison below reads 2300000 bytes from the
  // copy's memory.
  ASSERT_EQ(copy.Size(), 2300000);
  EXPECT_TRUE(std::equal(value.begin(), value.end(), copy.Memory()));
}

TEST(CompressedBlobStreamReadTest, StartOffsetAndPartialReads) {
  ByteStream raw(std::vector<std::uint8_t>(7, 0xEE));
  raw.position = 7;
  const auto value = Value(2 * kBlock + 500);
  auto descriptor = Descriptor(kCompressionZlib);
  // The value begins after seven foreign bytes, so record positions count from the start offset
  // and not from the start of the raw stream. The same offset has to be in the descriptor for
  // writing and for reopening.
  descriptor.StartOffset = 7;
  descriptor = Store(raw, value, descriptor);
  EXPECT_EQ(std::vector<std::uint8_t>(raw.bytes.begin(), raw.bytes.begin() + 7),
            std::vector<std::uint8_t>(7, 0xEE));

  TMVRCompressedBLOBStream stream(raw, descriptor, false, false);
  stream.SetBlockExecutor(testing::TestDecoders());
  std::vector<std::uint8_t> buffer(5000);
  // Starting inside block 1 and asking for more than is left stops at the end.
  EXPECT_EQ(stream.Seek(std::int64_t{1500}, platform::TSeekOrigin::soBeginning), 1500);
  ASSERT_EQ(stream.Read(buffer.data(), 5000), 1000);
  EXPECT_TRUE(std::equal(value.begin() + 1500, value.end(), buffer.begin()));
  EXPECT_EQ(stream.Position(), 2500);
  // At or past the end, or with nothing asked, a read returns 0.
  EXPECT_EQ(stream.Read(buffer.data(), 10), 0);
  // A seek may go past the end, here to 2500 + 100 = 2600, but a target before the start is held
  // at 0, as the seek by -5 shows.
  EXPECT_EQ(stream.Seek(std::int64_t{100}, platform::TSeekOrigin::soEnd), 2600);
  EXPECT_EQ(stream.Read(buffer.data(), 10), 0);
  EXPECT_EQ(stream.Seek(std::int64_t{-5}, platform::TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(stream.Read(buffer.data(), 0), 0);
  EXPECT_EQ(stream.Seek(std::int64_t{-600}, platform::TSeekOrigin::soEnd), 1900);
  // Relative to the 1900 reached just before: 1900 - 899 = 1001, one byte into block 1. The three
  // bytes read there move the position to 1004, which the last seek reports.
  EXPECT_EQ(stream.Seek(std::int64_t{-899}, platform::TSeekOrigin::soCurrent), 1001);
  ASSERT_EQ(stream.Read(buffer.data(), 3), 3);
  EXPECT_TRUE(std::equal(value.begin() + 1001, value.begin() + 1004, buffer.begin()));
  EXPECT_EQ(stream.Seek(0, 1), 1004);  // the 32-bit form
}

TEST(CompressedBlobStreamReadTest, SequentialSmallReadsDecompressEachBlockOnce) {
  ByteStream raw;
  const auto value = Value(10 * kBlock);
  auto descriptor = Store(raw, value, Descriptor(kCompressionZlib));
  TMVRCompressedBLOBStream stream(raw, descriptor, false, false);
  // Cleared after opening, so raw reads made while the stream was opened are not counted.
  raw.reads = 0;
  // 64 does not divide 1000, so some reads take the tail of one block and the head of the next,
  // for example bytes 960 to 1023. The decoded block has to be kept between calls, or the count
  // below would exceed one per block.
  EXPECT_EQ(ReadAll(stream, 64), value);
  EXPECT_EQ(raw.reads, 10);  // one read of compressed bytes per block
}

// Reads of whole blocks decode into the caller's buffer, and an in-memory raw
// stream is read in place: every piece size and a damaged block in memory
// must give what the copying road gives.
TEST(CompressedBlobStreamReadTest, WholeBlockReadsAndInMemoryRawStreams) {
  ByteStream stored;
  const auto value = Value(3 * kBlock + 300);
  const auto descriptor = Store(stored, value, Descriptor(kCompressionZlib));
  for (const bool temporary : {false, true}) {
    TMVRTemporaryStream scratch(true);
    TMVRMemoryStream memory;
    platform::TStream& raw = temporary ? static_cast<platform::TStream&>(scratch) : memory;
    raw.WriteBuffer(stored.bytes.data(), static_cast<std::int32_t>(stored.bytes.size()));
    // The pieces cover one exact block, two blocks, less than a block, one byte more than a block
    // and the whole value at once, so both whole and partial blocks are decoded.
    for (const std::int32_t piece : {kBlock, 2 * kBlock, 700, kBlock + 1, 1 << 20}) {
      raw.SetPosition(0);
      TMVRCompressedBLOBStream stream(raw, descriptor, false, false);
      EXPECT_EQ(ReadAll(stream, piece), value) << piece;
    }
    const std::int64_t second = HeaderAt(stored, 0).RecordSize;
    // A whole block first decoded into the cache, then asked for whole again.
    raw.SetPosition(0);
    TMVRCompressedBLOBStream stream(raw, descriptor, false, false);
    stream.SetBlockExecutor(testing::TestDecoders());
    std::vector<std::uint8_t> buffer(kBlock);
    // Asking for 10 bytes still decodes all of block 0. The read after it wants that block whole
    // from its start, and must get the same bytes whether they come from the kept copy or from a
    // new decode.
    ASSERT_EQ(stream.Read(buffer.data(), 10), 10);
    // The raw stream stands after the block's bytes, as a copying read leaves it.
    EXPECT_EQ(raw.Position(), second);
    stream.SetPosition(0);
    ASSERT_EQ(stream.Read(buffer.data(), kBlock), kBlock);
    EXPECT_TRUE(std::equal(value.begin(), value.begin() + kBlock, buffer.begin()));

    // A wrong checksum in the second block, read in place.
    ByteStream damaged(stored.bytes);
    Header header = HeaderAt(damaged, second);
    // Changes only the stored checksum. The sizes still agree, so the stream opens and the fault
    // shows only when block 1 is read.
    header.Crc32 ^= 1;
    PutHeader(damaged, second, header);
    raw.SetSize64(0);
    raw.WriteBuffer(damaged.bytes.data(), static_cast<std::int32_t>(damaged.bytes.size()));
    raw.SetPosition(0);
    TMVRCompressedBLOBStream bad(raw, descriptor, false, false);
    bad.SetBlockExecutor(testing::TestDecoders());
    std::vector<std::uint8_t> all(value.size());
    EXPECT_EQ(CodeOf([&] { bad.Read(all.data(), static_cast<std::int32_t>(all.size())); }), 10089);
    // Block 0 was delivered before the failure, so the position stands at the start of the failing
    // block.
    EXPECT_EQ(bad.Position(), kBlock);
    // Cut short inside the last block's bytes.
    raw.SetSize64(raw.Size() - 1);
    // The same open stream is used again after the cut, so no opening check can catch the missing
    // byte. Block 3 holds the last 300 bytes, and reading it finds its data one byte short.
    bad.SetPosition(3 * kBlock);
    EXPECT_EQ(CodeOf([&] { bad.Read(all.data(), 300); }), 10086);
  }
}

TEST(CompressedBlobStreamReadTest, EmptyValues) {
  ByteStream raw;
  TMVRCompressedBLOBStream stream(raw, Descriptor(kCompressionZlib), false, false);
  EXPECT_EQ(stream.Size(), 0);
  std::uint8_t byte;
  EXPECT_EQ(stream.Read(&byte, 1), 0);
  // An empty value has no sizes to compare, and its rate is given as 0.
  EXPECT_EQ(stream.CompressionRate(), 0.0);
}

TEST(CompressedBlobStreamReadTest, DefaultBlockSizeByMode) {
  struct Case {
    std::uint8_t mode;
    std::int32_t block;
  };
  // The modes listed are the edges of each group: 1 and 3 share a size, as do 4 and 6, and 7 and
  // 9, while 0 stands alone.
  for (const Case& c : {Case{0, 102400}, Case{1, 524288}, Case{3, 524288}, Case{4, 1048576}, Case{6, 1048576},
                        Case{7, 1572864}, Case{9, 1572864}}) {
    ByteStream raw;
    TMVRCompressedBLOBStream stream(raw, Descriptor(kCompressionZlib, c.mode, 0), true, false);
    EXPECT_EQ(stream.BlockSize(), c.block) << int{c.mode};
    // The chosen size must also reach the descriptor, because a stored value cannot be reopened
    // with a block size of 0.
    EXPECT_EQ(stream.Descriptor().BlockSize, c.block);
  }
}

TEST(CompressedBlobStreamWriteTest, WritesOnlyAppendAndFillGapsWithZeros) {
  ByteStream raw;
  TMVRCompressedBLOBStream stream(raw, Descriptor(kCompressionZlib), true, false);
  const auto value = Value(1500);
  ASSERT_EQ(stream.Write(value.data(), 1500), 1500);
  stream.SetPosition(100);
  EXPECT_EQ(stream.Write(value.data(), 10), 0);  // before the end: nothing
  EXPECT_EQ(stream.Size(), 1500);
  stream.SetPosition(2500);
  // The gap from 1500 to 2499 is filled first: 500 zeros complete block 1, and 500 more start
  // block 2 ahead of the ten new bytes. That makes 2510 bytes in three blocks.
  ASSERT_EQ(stream.Write(value.data(), 10), 10);
  EXPECT_EQ(stream.Size(), 2510);
  EXPECT_EQ(stream.Descriptor().BlockCount, 3);
  stream.SetPosition(0);
  auto back = ReadAll(stream);
  // The comparisons below go up to byte 2510, so a shorter result has to end the test here.
  ASSERT_EQ(back.size(), 2510u);
  EXPECT_TRUE(std::equal(value.begin(), value.end(), back.begin()));
  EXPECT_TRUE(std::all_of(back.begin() + 1500, back.begin() + 2500, [](std::uint8_t b) { return b == 0; }));
  EXPECT_TRUE(std::equal(value.begin(), value.begin() + 10, back.begin() + 2500));
  EXPECT_GT(stream.CompressionRate(), 0.0);
}

TEST(CompressedBlobStreamWriteTest, SetSizeGrowsAndShrinks) {
  const auto value = Value(3 * kBlock + 400);
  struct Case {
    std::int64_t size;
    std::int64_t blocks;
  };
  // From 3400 bytes in four blocks: 2001 keeps one byte of block 2, 2000 ends exactly on a block,
  // 10 cuts inside block 0, 0 removes all of them, and 5005 fills up block 3 and adds two more
  // blocks.
  for (const Case& c :
       {Case{2 * kBlock + 1, 3}, Case{2 * kBlock, 2}, Case{10, 1}, Case{0, 0}, Case{5 * kBlock + 5, 6}}) {
    ByteStream raw;
    auto descriptor = Store(raw, value, Descriptor(kCompressionZlib));
    TMVRCompressedBLOBStream stream(raw, descriptor, false, false);
    stream.SetPosition(3 * kBlock + 400);
    stream.SetSize64(c.size);
    EXPECT_EQ(stream.Size(), c.size);
    EXPECT_EQ(stream.Descriptor().BlockCount, c.blocks) << c.size;
    EXPECT_EQ(stream.Descriptor().UncompressedSize, c.size);
    // Shrinking pulls the position back to the new end, while growing to 5005 leaves it at 3400.
    EXPECT_EQ(stream.Position(), std::min<std::int64_t>(c.size, 3 * kBlock + 400));

    std::vector<std::uint8_t> expected(value.begin(),
                                       value.begin() + std::min<std::int64_t>(c.size, value.size()));
    // The expected value is the old one cut short, or padded with zeros when it grew. It is
    // compared through a newly opened stream, so the raw records must be right and not just the
    // state of the stream that resized them.
    expected.resize(static_cast<std::size_t>(c.size), 0);
    TMVRCompressedBLOBStream reopened(raw, stream.Descriptor(), false, false);
    EXPECT_EQ(ReadAll(reopened), expected) << c.size;
  }
  ByteStream raw;
  TMVRCompressedBLOBStream stream(raw, Descriptor(kCompressionZlib), true, false);
  EXPECT_EQ(CodeOf([&] { stream.SetSize64(-1); }), 30933);
}

TEST(CompressedBlobStreamUncompressedTest, ValueIsTheRawBytes) {
  ByteStream raw(std::vector<std::uint8_t>(3, 0xAB));
  auto descriptor = Descriptor(kCompressionNone);
  descriptor.StartOffset = 3;
  const auto value = Value(2500);
  TMVRCompressedBLOBStream writer(raw, descriptor, true, false);
  ASSERT_EQ(writer.Write(value.data(), 2500), 2500);
  EXPECT_EQ(writer.Size(), 2500);
  // Without compression there are no block headers, so the stored size equals the plain size and
  // the rate is 0.
  EXPECT_EQ(writer.CompressedSize(), 2500);
  EXPECT_EQ(writer.CompressionRate(), 0.0);
  EXPECT_TRUE(std::equal(value.begin(), value.end(), raw.bytes.begin() + 3));

  raw.bytes.push_back(0x77);  // a byte after the value is not part of it
  // The descriptor's size alone marks where the value ends: the raw stream now has 3 + 2500 + 1 =
  // 2504 bytes, and a reader must stop before the last one.
  descriptor.UncompressedSize = 2500;
  TMVRCompressedBLOBStream reader(raw, descriptor, false, false);
  EXPECT_EQ(ReadAll(reader, 999), value);
  EXPECT_EQ(reader.Seek(std::int64_t{-500}, platform::TSeekOrigin::soEnd), 2000);
  std::vector<std::uint8_t> tail(600);
  EXPECT_EQ(reader.Read(tail.data(), 600), 500);
  reader.SetSize64(1000);
  // The raw stream is cut to the offset plus the new size, 3 + 1000, which also drops the extra
  // byte behind the old value.
  EXPECT_EQ(raw.GetSize(), 1003);
  EXPECT_EQ(reader.Size(), 1000);
  EXPECT_EQ(reader.Position(), 1000);

  // One byte more than the raw stream can supply after the offset. A strict open raises, while a
  // tolerant one accepts the same descriptor.
  descriptor.UncompressedSize = 1001;
  EXPECT_EQ(CodeOf([&] { TMVRCompressedBLOBStream(raw, descriptor, false, false); }), 10081);
  EXPECT_EQ(CodeOf([&] { TMVRCompressedBLOBStream(raw, descriptor, false, true); }), 0);
}

// A stored three-block ZLIB value whose bytes the cases below damage.
class DamagedValueTest : public ::testing::Test {
 public:
  // Runs before each test and again before each case of the tables below, so it has to undo what a
  // case may have changed: the raw bytes, the position, the clamped seeks and the descriptor. The
  // 2300 bytes give blocks of 1000, 1000 and 300.
  void SetUp() override {
    raw_.bytes.clear();
    raw_.position = 0;
    raw_.clamp_seeks = false;
    value_ = Value(2 * kBlock + 300);
    descriptor_ = Store(raw_, value_, Descriptor(kCompressionZlib));
    first_ = 0;
    second_ = HeaderAt(raw_, first_).RecordSize;
    last_ = second_ + HeaderAt(raw_, second_).RecordSize;
  }
  std::int32_t OpenCode(bool tolerant = false) {
    return CodeOf([&] { TMVRCompressedBLOBStream(raw_, descriptor_, false, tolerant); });
  }
  // Opening can raise too, so callers first check that OpenCode gives 0; the code returned here
  // then comes from reading.
  std::int32_t ReadCode() {
    return CodeOf([&] {
      TMVRCompressedBLOBStream stream(raw_, descriptor_, false, false);
      ReadAll(stream);
    });
  }
  // Rewrites the header in place and leaves the block's data alone. A change to the compressed
  // size needs a matching record size, or opening stops at that disagreement first.
  void Edit(std::int64_t position, const std::function<void(Header&)>& change) {
    Header header = HeaderAt(raw_, position);
    change(header);
    PutHeader(raw_, position, header);
  }

  ByteStream raw_;
  std::vector<std::uint8_t> value_;
  TMVRBLOBStreamDescriptor descriptor_;
  // Raw positions of the three record headers, valid for the undamaged value. They are public like
  // the rest, since the case functions reach them through a reference to this class.
  std::int64_t first_ = 0, second_ = 0, last_ = 0;
};

TEST_F(DamagedValueTest, OpenChecksTheChain) {
  struct Case {
    const char* what;
    std::function<void(DamagedValueTest&)> damage;
    std::int32_t code;
  };
  // Cutting at last_ + 10 leaves half of a 20-byte header, and cutting at second_ + 30 leaves the
  // second header whole but nothing where the third should be. Changing the descriptor's block
  // size to 900 clashes with the 1000 stored in the first header.
  const std::vector<Case> cases = {
      {"raw stream ends inside the last header", [](auto& t) { t.raw_.SetSize64(t.last_ + 10); }, 10082},
      {"middle block cut short", [](auto& t) { t.raw_.SetSize64(t.second_ + 30); }, 10082},
      {"more blocks than records", [](auto& t) { t.descriptor_.BlockCount = 4; }, 10082},
      {"negative block count", [](auto& t) { t.descriptor_.BlockCount = -1; }, 30932},
      {"no block size", [](auto& t) { t.descriptor_.BlockSize = 0; }, 30930},
      {"other block size", [](auto& t) { t.descriptor_.BlockSize = 900; }, 30931},
      {"short middle block", [](auto& t) { t.Edit(t.second_, [](Header& h) { h.UncompSize = kBlock - 1; }); },
       30931},
      {"last block larger than a block",
       [](auto& t) { t.Edit(t.last_, [](Header& h) { h.UncompSize = kBlock + 1; }); }, 30931},
      {"empty last block", [](auto& t) { t.Edit(t.last_, [](Header& h) { h.UncompSize = 0; }); }, 30931},
      {"negative compressed size",
       [](auto& t) {
         t.Edit(t.first_, [](Header& h) {
           // Both sizes change together, 20 + (-4) = 16, so the record size agrees and it is the
           // negative size that must be refused.
           h.CompressedSize = -4;
           h.RecordSize = 16;
         });
       },
       30931},
      {"record size disagrees", [](auto& t) { t.Edit(t.first_, [](Header& h) { h.RecordSize += 1; }); },
       30931},
  };
  for (const Case& c : cases) {
    // Each case needs the intact value again, because the one before it damaged the shared
    // fixture.
    SetUp();
    c.damage(*this);
    EXPECT_EQ(OpenCode(), c.code) << c.what;
  }
}

TEST_F(DamagedValueTest, TolerantOpenCutsTheBlockCount) {
  raw_.SetSize64(last_ + 10);
  TMVRCompressedBLOBStream stream(raw_, descriptor_, false, true);
  // Only 10 bytes of the third header remain, so the chain is cut back to the two whole records.
  // The size follows the blocks that are left, 2000, and not the 2300 of the descriptor.
  EXPECT_EQ(stream.Descriptor().BlockCount, 2);
  EXPECT_EQ(stream.Size(), 2 * kBlock);
  auto back = ReadAll(stream);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), value_.begin()));
}

TEST_F(DamagedValueTest, StartOffsetAndNextHeaderMustBeReachable) {
  // The raw stream now stops at its end, so a seek beyond it does not arrive. That gives codes of
  // its own, apart from the short header reads met when such a seek succeeds.
  raw_.clamp_seeks = true;
  descriptor_.StartOffset = raw_.GetSize() + 1;
  EXPECT_EQ(OpenCode(), 10103);
  descriptor_.StartOffset = 0;
  // A compressed size that runs past the end: the next header cannot be reached.
  Edit(second_, [](Header& h) {
    h.CompressedSize = 1 << 30;
    // Kept equal to 20 plus the compressed size, so the record passes the size check and the
    // failure comes from seeking to the next header.
    h.RecordSize = 20 + (1 << 30);
  });
  EXPECT_EQ(OpenCode(), 10083);
  descriptor_.CompAlg = kCompressionNone;
  descriptor_.StartOffset = raw_.GetSize() + 1;
  EXPECT_EQ(OpenCode(), 10103);
}

TEST_F(DamagedValueTest, ReadChecksEachBlock) {
  struct Case {
    const char* what;
    std::function<void(DamagedValueTest&)> damage;
    std::int32_t code;
  };
  // These faults lie in the last block, where opening has no further header to look for and does
  // not touch the data. The header sizes 299 and 301 are valid block lengths, but the data decodes
  // to 300 bytes: too many for the first, too few for the second.
  const std::vector<Case> cases = {
      {"last block data cut short", [](auto& t) { t.raw_.SetSize64(t.raw_.GetSize() - 1); }, 10086},
      {"compressed size beyond the stream",
       [](auto& t) {
         t.Edit(t.last_, [](Header& h) {
           h.CompressedSize = 0x7FFFFFFF;
           // Added in 64 bits, since 20 + 0x7FFFFFFF does not fit in 32.
           h.RecordSize = 20 + std::int64_t{0x7FFFFFFF};
         });
       },
       10086},
      {"data damaged", [](auto& t) { t.raw_.bytes[static_cast<std::size_t>(t.last_ + 22)] ^= 0xFF; }, 10087},
      {"decodes longer than its header",
       [](auto& t) { t.Edit(t.last_, [](Header& h) { h.UncompSize = 299; }); }, 10087},
      {"decodes shorter than its header",
       [](auto& t) { t.Edit(t.last_, [](Header& h) { h.UncompSize = 301; }); }, 10088},
      {"wrong checksum", [](auto& t) { t.Edit(t.last_, [](Header& h) { h.Crc32 ^= 1; }); }, 10089},
      {"no compressed bytes",
       [](auto& t) {
         t.Edit(t.last_, [](Header& h) {
           h.CompressedSize = 0;
           h.RecordSize = 20;
         });
       },
       30004},
  };
  for (const Case& c : cases) {
    SetUp();
    c.damage(*this);
    EXPECT_EQ(OpenCode(), 0) << c.what;
    EXPECT_EQ(ReadCode(), c.code) << c.what;
  }
}

TEST(CompressedBlobStreamPpmTest, AnotherVariantTagFailsTheBlock) {
  ByteStream raw;
  const auto value = Value(1500);
  auto descriptor = Store(raw, value, Descriptor(kCompressionPpm, 1));
  // The data starts at byte 20 after the header, and the word is stored low byte first, so byte 21
  // is its high half. Writing 0x50 there turns 0x6011 into 0x5011 and leaves the rest of the block
  // as it was.
  ASSERT_EQ(raw.bytes[21], 0x60);  // parameter word 0x6011: variant G
  raw.bytes[21] = 0x50;
  TMVRCompressedBLOBStream stream(raw, descriptor, false, false);
  stream.SetBlockExecutor(testing::TestDecoders());
  std::vector<std::uint8_t> buffer(1500);
  EXPECT_EQ(CodeOf([&] { stream.Read(buffer.data(), 1500); }), 10087);
}

TEST_F(DamagedValueTest, BytesBeforeTheFailingBlockStayDelivered) {
  Edit(last_, [](Header& h) { h.Crc32 ^= 1; });
  TMVRCompressedBLOBStream stream(raw_, descriptor_, false, false);
  stream.SetBlockExecutor(testing::TestDecoders());
  std::vector<std::uint8_t> buffer(value_.size(), 0);
  EXPECT_EQ(CodeOf([&] { stream.Read(buffer.data(), static_cast<std::int32_t>(buffer.size())); }), 10089);
  // The read raises instead of returning a count, so the position is what tells a caller how many
  // bytes of the buffer are good: 2000 here.
  EXPECT_EQ(stream.Position(), 2 * kBlock);
  EXPECT_TRUE(std::equal(value_.begin(), value_.begin() + 2 * kBlock, buffer.begin()));
}

TEST(CompressedBlobStreamWriteTest, WriteFailuresCarryTheirCodes) {
  const auto value = Value(2 * kBlock + 10);
  struct Case {
    const char* what;
    std::int64_t budget;  // bytes the raw stream accepts
    std::int32_t code;
  };
  // A header takes 20 bytes. A budget of 10 ends inside it, while 25 lets it through and leaves 5
  // bytes for the data, so each budget reaches a different code.
  for (const Case& c : {Case{"header cut", 10, 10100}, Case{"data cut", 25, 10101}}) {
    ByteStream raw;
    raw.write_budget = c.budget;
    TMVRCompressedBLOBStream stream(raw, Descriptor(kCompressionZlib), true, false);
    EXPECT_EQ(CodeOf([&] { stream.Write(value.data(), static_cast<std::int32_t>(value.size())); }), c.code)
        << c.what;
  }
  // A failing block leaves the blocks written before it as a valid value.
  ByteStream raw;
  TMVRCompressedBLOBStream first(raw, Descriptor(kCompressionZlib), true, false);
  first.Write(value.data(), kBlock);
  // Enough for the second header and 10 bytes of its data. The raw stream is left with part of a
  // record at its end, but the descriptor still counts one block, so the reopened stream does not
  // look at it.
  raw.write_budget = 30;
  EXPECT_NE(CodeOf([&] { first.Write(value.data() + kBlock, kBlock + 10); }), 0);
  EXPECT_EQ(first.Size(), kBlock);
  raw.write_budget = -1;
  TMVRCompressedBLOBStream reopened(raw, first.Descriptor(), false, false);
  EXPECT_EQ(ReadAll(reopened), std::vector<std::uint8_t>(value.begin(), value.begin() + kBlock));

  ByteStream bad_mode_raw;
  // The mode is not refused when the stream is made; the error comes with the first block to be
  // compressed.
  TMVRCompressedBLOBStream bad_mode(bad_mode_raw, Descriptor(kCompressionZlib, 10), true, false);
  EXPECT_EQ(CodeOf([&] { bad_mode.Write(value.data(), 100); }), 10085);
}

TEST(CompressedBlobStreamWriteTest, AppendNeedsTheEndOfTheLastRecord) {
  ByteStream raw;
  const auto value = Value(2 * kBlock);
  TMVRCompressedBLOBStream stream(raw, Descriptor(kCompressionZlib), true, false);
  ASSERT_EQ(stream.Write(value.data(), 2 * kBlock), 2 * kBlock);
  // The raw stream lost its tail behind the stream's back and cannot seek past its end.
  raw.SetSize64(raw.GetSize() - 5);
  raw.clamp_seeks = true;
  // Both blocks are full, so the write has to start a new record behind the last one. The clamped
  // seek stops 5 bytes short of that place, and the append raises instead of writing over the
  // wrong bytes.
  EXPECT_EQ(CodeOf([&] { stream.Write(value.data(), 10); }), 10102);
}

TEST(CompressedBlobStreamWriteTest, ShrinkWriteFailures) {
  const auto value = Value(2 * kBlock + 10);
  for (auto [budget, code] : {std::pair<std::int64_t, std::int32_t>{5, 10095}, {25, 10096}}) {
    ByteStream raw;
    auto descriptor = Store(raw, value, Descriptor(kCompressionZlib));
    TMVRCompressedBLOBStream stream(raw, descriptor, false, false);
    raw.write_budget = budget;
    // Shrinking from 2010 to 1500 cuts block 1 to 500 bytes, so that record must be written anew.
    // A budget of 5 fails in its header, and 25 passes the header and fails in the data. The
    // budget is set only after Store, which needs to write freely.
    EXPECT_EQ(CodeOf([&] { stream.SetSize64(kBlock + 500); }), code);
  }
}

}  // namespace
}  // namespace mvr

namespace mvr {
namespace {

// Reads of several whole blocks through a pool of 8 decoders; the value has
// 10 blocks, the last one short.
class ParallelReadTest : public ::testing::Test {
 public:
  static constexpr std::int32_t kBlocks = 10;
  void Store(std::uint8_t algorithm) {
    stored_.bytes.clear();
    stored_.position = 0;
    value_ = Value((kBlocks - 1) * kBlock + 300, 9);
    // Qualified because this member hides the free function of the same name. The value is 9 *
    // 1000 + 300 = 9300 bytes.
    descriptor_ = mvr::Store(stored_, value_, Descriptor(algorithm, 1));
  }
  // Adds up the record sizes of the blocks before the wanted one, so block 0 is at 0. It stays
  // right after checksum or data damage to earlier blocks, since neither changes a record size.
  std::int64_t RecordOf(std::int64_t block) const {
    std::int64_t position = 0;
    for (std::int64_t i = 0; i < block; ++i) position += HeaderAt(stored_, position).RecordSize;
    return position;
  }
  // The raw stream to read: the stored bytes in memory (read in place) or in
  // a stream that copies them out.
  platform::TStream& Raw(bool in_memory) {
    // Emptied first, so bytes cut short by a test do not keep the tail of a longer earlier fill.
    // The streams are shared by all calls, so a stream opened on an earlier result must no longer
    // be in use.
    memory_.SetSize64(0);
    memory_.WriteBuffer(stored_.bytes.data(), static_cast<std::int32_t>(stored_.bytes.size()));
    copied_.bytes = stored_.bytes;
    platform::TStream& raw = in_memory ? static_cast<platform::TStream&>(memory_) : copied_;
    raw.SetPosition(0);
    return raw;
  }

  // Handed to the blob streams by address. Those are locals of the test bodies, so they are gone
  // before the fixture and its pool.
  TMVRBlockDecoderPool pool_{8};
  ByteStream stored_;
  TMVRMemoryStream memory_;
  ByteStream copied_;
  std::vector<std::uint8_t> value_;
  TMVRBLOBStreamDescriptor descriptor_;
};

TEST_F(ParallelReadTest, GivesTheBytesOfAOneThreadRead) {
  struct Case {
    std::int64_t start;
    std::int32_t piece;
  };
  // The pairs mix whole blocks with partial ones at either end. Start 1 with 4000 bytes takes 999
  // bytes of block 0, blocks 1 to 3 whole and one byte of block 4. Start 1000 asks for 9300 bytes
  // where 8300 are left, and start 8000 reaches the short last block.
  const std::vector<Case> cases = {{0, 1 << 20},
                                   {0, 2 * kBlock},
                                   {0, 3 * kBlock - 1},
                                   {0, 5 * kBlock + 7},
                                   {1, 4 * kBlock},
                                   {kBlock, 9 * kBlock + 300},
                                   {kBlock - 1, 3 * kBlock},
                                   {8 * kBlock, 1 << 20}};
  for (const std::uint8_t algorithm : {kCompressionZlib, kCompressionBzip, kCompressionPpm}) {
    Store(algorithm);
    for (const bool in_memory : {true, false}) {
      for (const Case& c : cases) {
        // A new stream for each case, so no block decoded for an earlier case can be reused.
        TMVRCompressedBLOBStream stream(Raw(in_memory), descriptor_, false, false);
        stream.SetBlockExecutor(&pool_);
        stream.SetPosition(c.start);
        std::vector<std::uint8_t> out;
        std::vector<std::uint8_t> piece(static_cast<std::size_t>(c.piece));
        for (std::int32_t n; (n = stream.Read(piece.data(), c.piece)) > 0;) {
          out.insert(out.end(), piece.begin(), piece.begin() + n);
        }
        EXPECT_TRUE(std::equal(out.begin(), out.end(), value_.begin() + c.start) &&
                    out.size() == value_.size() - static_cast<std::size_t>(c.start))
            << CompressionAlgorithmName(algorithm) << " in memory " << in_memory << " start " << c.start
            << " piece " << c.piece;
        EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(value_.size()));
      }
    }
  }
}

// Several damaged blocks: the first in stream order fails the read, whichever
// worker finds its fault first, and the blocks before it stay delivered.
TEST_F(ParallelReadTest, TheFirstFailingBlockInStreamOrderWins) {
  enum Damage { kChecksum, kData, kCutLast };
  struct Case {
    const char* what;
    std::vector<std::pair<std::int64_t, Damage>> damage;
    std::int32_t code;
    std::int64_t good_blocks;
  };
  // The expected code and count belong to the lowest damaged block, whatever the order in the
  // list. Damage at 7 and 2 gives the code of block 2 and two good blocks; swapping the two kinds
  // of damage changes the code but not the count.
  const std::vector<Case> cases = {
      {"one checksum", {{6, kChecksum}}, 10089, 6},
      {"data late, checksum early", {{7, kData}, {2, kChecksum}}, 10089, 2},
      {"data early, checksum late", {{2, kData}, {7, kChecksum}}, 10087, 2},
      {"the first block", {{0, kData}, {1, kData}, {9, kChecksum}}, 10087, 0},
      {"last block cut, checksum before", {{9, kCutLast}, {4, kChecksum}}, 10089, 4},
      {"last block cut", {{9, kCutLast}}, 10086, 9},
  };
  Store(kCompressionZlib);
  const std::vector<std::uint8_t> intact = stored_.bytes;
  for (const bool in_memory : {true, false}) {
    for (const Case& c : cases) {
      // Damage from the previous case must not add up, as an earlier bad block would decide the
      // result.
      stored_.bytes = intact;
      for (const auto& [block, damage] : c.damage) {
        const std::int64_t record = RecordOf(block);
        if (damage == kChecksum) {
          Header header = HeaderAt(stored_, record);
          header.Crc32 ^= 1;
          PutHeader(stored_, record, header);
        } else if (damage == kData) {
          // The third byte of the block's data, behind the 20-byte header. The header stays
          // intact, so the stream still opens.
          stored_.bytes[static_cast<std::size_t>(record + 20 + 2)] ^= 0xFF;
        } else {
          // Removes the raw stream's last byte, which belongs to block 9. Its header stays whole,
          // so opening succeeds and RecordOf still works for damage applied after it.
          stored_.bytes.pop_back();
        }
      }
      TMVRCompressedBLOBStream stream(Raw(in_memory), descriptor_, false, false);
      stream.SetBlockExecutor(&pool_);
      std::vector<std::uint8_t> out(value_.size());
      EXPECT_EQ(CodeOf([&] { stream.Read(out.data(), static_cast<std::int32_t>(out.size())); }), c.code)
          << c.what << " in memory " << in_memory;
      // Later blocks may have been decoded by other workers, but the position counts only the
      // unbroken run before the first failure. The second read below starts there and so meets the
      // same block first.
      EXPECT_EQ(stream.Position(), c.good_blocks * kBlock) << c.what;
      EXPECT_TRUE(std::equal(value_.begin(), value_.begin() + c.good_blocks * kBlock, out.begin())) << c.what;
      // The failing block fails again; nothing after it was taken as read.
      EXPECT_EQ(CodeOf([&] { stream.Read(out.data(), static_cast<std::int32_t>(out.size())); }), c.code)
          << c.what;
    }
  }
}

}  // namespace
}  // namespace mvr
