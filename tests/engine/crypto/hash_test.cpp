/*
 * Drives hash objects from CreateHash through reset, feed and finish and compares their digests as
 * hex text. One test runs a table of known messages; the other shows that splitting the input
 * changes nothing and that a reset drops earlier input.
 */
#include "engine/crypto/hash.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/crypto/test_util.h"

namespace mvr::crypto {
namespace {

using testing::ToHex;

struct HashCase {
  THashClass hash_class;
  std::string message;
  const char* digest;
};

// Published test vectors of MD4 (RFC 1320) and RIPEMD-128/256.
const HashCase kCases[] = {
    {THashClass::kMD4, "", "31D6CFE0D16AE931B73C59D7E0C089C0"},
    {THashClass::kMD4, "abc", "A448017AAF21D8525FC10AE87AA6729D"},
    {THashClass::kMD4, "message digest", "D9130A8164549FE818874806E1C7014B"},
    {THashClass::kRipeMD128, "", "CDF26213A150DC3ECB610F18F6B38B46"},
    {THashClass::kRipeMD128, "a", "86BE7AFA339D0FC7CFC785E72F578D33"},
    {THashClass::kRipeMD128, "abc", "C14A12199C66E4BA84636B0F69144C77"},
    {THashClass::kRipeMD256, "", "02BA4C4E5F8ECD1877FC52D64D30E37A2D9774FB1E5D026380AE0168E3C5522D"},
    {THashClass::kRipeMD256, "abc", "AFBD6E228B9D8CBBCEF5CA2D03E6DBA10AC0BC7DCBE4680E1E42D2E975459B65"},
};

TEST(HashTest, PublishedVectors) {
  for (const auto& c : kCases) {
    auto hash = CreateHash(c.hash_class);
    hash->HashReset();
    hash->HashFeed(reinterpret_cast<const std::uint8_t*>(c.message.data()), c.message.size());
    hash->HashFinish();
    // A wrong size ends the test here, before that many digest bytes are read.
    ASSERT_EQ(hash->DigestSize(), DigestSizeOf(c.hash_class));
    EXPECT_EQ(ToHex(hash->DigestBytes(), static_cast<std::size_t>(hash->DigestSize())), c.digest)
        << "message '" << c.message << "'";
  }
}

TEST(HashTest, FeedInPiecesAndResetStartsOver) {
  // A message longer than one 64-byte block, fed in uneven pieces.
  const std::string message(1000, 'a');
  auto whole = CreateHash(THashClass::kRipeMD256);
  whole->HashReset();
  whole->HashFeed(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  whole->HashFinish();
  auto pieces = CreateHash(THashClass::kRipeMD256);
  pieces->HashReset();
  pieces->HashFeed(reinterpret_cast<const std::uint8_t*>("junk"), 4);
  // Must drop the four junk bytes, or the digest would differ from that of the whole message.
  pieces->HashReset();
  // 77 is no multiple of 64, so pieces end inside blocks: 1000 bytes give 12 pieces of 77 and a
  // last one of 76.
  for (std::size_t at = 0; at < message.size(); at += 77) {
    pieces->HashFeed(reinterpret_cast<const std::uint8_t*>(message.data()) + at,
                     std::min<std::size_t>(77, message.size() - at));
  }
  pieces->HashFinish();
  EXPECT_EQ(ToHex(pieces->DigestBytes(), 32), ToHex(whole->DigestBytes(), 32));
  pieces->HashReset();
  // A reset also clears the digest: 32 zero bytes print as 64 '0' characters.
  EXPECT_EQ(ToHex(pieces->DigestBytes(), 32), std::string(64, '0'));
}

}  // namespace
}  // namespace mvr::crypto
