// Known-answer tests of every block function, through the cipher classes'
// own key schedules (SetupKey with the raw key bytes).
#include <crypto++/des.h>
#include <crypto++/osrng.h>
#include <crypto++/twofish.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "engine/crypto/cipher_3tdes.h"
#include "engine/crypto/cipher_blowfish.h"
#include "engine/crypto/cipher_des.h"
#include "engine/crypto/cipher_rijndael.h"
#include "engine/crypto/cipher_square.h"
#include "engine/crypto/cipher_twofish.h"
#include "tests/engine/crypto/test_util.h"

namespace mvr::crypto {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ToHex;

// One known answer, with key, plain block and cipher block as hex text. The factory makes a new
// cipher for each use, so no key state carries over between cases.
struct VectorCase {
  const char* name;
  std::function<std::unique_ptr<TCipher>()> make;
  const char* key;
  const char* plain;
  const char* cipher;
};

// Returns a factory that holds copies of the arguments, so it can be called later and repeatedly,
// as the static table needs.
template <class T, class... Args>
std::function<std::unique_ptr<TCipher>()> Make(Args... args) {
  return [=] { return std::unique_ptr<TCipher>(new T(args...)); };
}

// Each plain text is exactly one block of its cipher, 8 or 16 bytes. The iterated Twofish row uses
// the cipher text of the row before it as its key.
const VectorCase kVectors[] = {
    // FIPS-197 appendix C.
    {"AES-128", Make<TCipher_Rijndael>(), "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES-256", Make<TCipher_Rijndael>(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // DES: the classic worked example and "Now is t".
    {"DES 1", Make<TCipher_1DES>(), "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"DES 2", Make<TCipher_1DES>(), "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    // Blowfish (published vectors; the last one takes a 24-byte key).
    {"Blowfish 1", Make<TCipher_Blowfish>(), "0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"Blowfish 2", Make<TCipher_Blowfish>(), "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"Blowfish 3", Make<TCipher_Blowfish>(), "0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"Blowfish 4", Make<TCipher_Blowfish>(), "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677",
     "FEDCBA9876543210", "05044B62FA52D080"},
    // Square reference implementation.
    {"Square", Make<TCipher_Square>(), "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
     "7C3491D94994E70F0EC2E7A5CCB5A14F"},
    // Twofish with the published subkey rule (published vectors).
    {"Twofish-128 published", Make<TCipher_Twofish>(TwofishSubkeyRule::kPublished),
     "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
    {"Twofish-128 published, iterated", Make<TCipher_Twofish>(TwofishSubkeyRule::kPublished),
     "9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419",
     "019F9809DE1711858FAAC3A3BA20FBC3"},
    {"Twofish-192 published", Make<TCipher_Twofish>(TwofishSubkeyRule::kPublished),
     "0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
     "CFD1D2E5A9BE9CDF501F13B892BD2248"},
    {"Twofish-256 published", Make<TCipher_Twofish>(TwofishSubkeyRule::kPublished),
     "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", "00000000000000000000000000000000",
     "37527BE0052334B89F0CFCCAE87CFA20"},
    {"Twofish-256 published, zero key", Make<TCipher_Twofish>(TwofishSubkeyRule::kPublished),
     "0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "57FF739D4DC92C1BD7FC01700CC8216F"},
    // Twofish with the subkey rule of stored pages.
    {"Twofish-128 stored rule", Make<TCipher_Twofish>(), "00000000000000000000000000000000",
     "00000000000000000000000000000000", "9CCCA731B3D900D85D912173155BA26D"},
    {"Twofish-256 stored rule", Make<TCipher_Twofish>(),
     "0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "80B70A7BC36430FF520DEF79BC67F700"},
};

TEST(BlockVectorsTest, EncryptAndDecryptPublishedVectors) {
  for (const auto& c : kVectors) {
    SCOPED_TRACE(c.name);
    auto cipher = c.make();
    Bytes key = FromHex(c.key);
    // No vector is passed because the block functions are called directly here, without chaining.
    cipher->SetupKey(key.data(), static_cast<int>(key.size()), nullptr);
    Bytes block = FromHex(c.plain);
    // EncryptBlock works in place on a bare pointer and takes no length. A vector of the wrong
    // size must stop the test here, before the call can run past the buffer.
    ASSERT_EQ(block.size(), static_cast<std::size_t>(cipher->BlockSize()));
    cipher->EncryptBlock(block.data());
    // The expected text goes through FromHex and ToHex as well, because the table mixes upper and
    // lower case digits.
    EXPECT_EQ(ToHex(block), ToHex(FromHex(c.cipher)));
    // The block still holds the cipher text, so decrypting it must bring the plain text back.
    cipher->DecryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(FromHex(c.plain)));
  }
}

// The key length is rounded up to the next AES size: up to 16 bytes give 10 rounds, 17 to 24 give
// 12, and 25 or more give 14. A length of 0 still gets 10 rounds, and 40 counts as 32.
TEST(BlockVectorsTest, RijndaelRoundsFollowKeyLength) {
  struct Case {
    int key_length;
    int rounds;
  };
  for (const Case c : {Case{0, 10}, Case{5, 10}, Case{16, 10}, Case{17, 12}, Case{24, 12}, Case{25, 14},
                       Case{32, 14}, Case{40, 14}}) {
    TCipher_Rijndael cipher;
    // The buffer is 40 bytes long so that it covers the greatest length passed below.
    Bytes key = testing::Pattern(40);
    cipher.SetupKey(key.data(), c.key_length, nullptr);
    EXPECT_EQ(cipher.RoundCount(), c.rounds) << c.key_length;
  }
}

TEST(BlockVectorsTest, ShortKeysAreZeroPadded) {
  // A 5-byte key schedules as those 5 bytes followed by zeros.
  Bytes key = FromHex("0102030405");
  Bytes padded = FromHex("01020304050000000000000000000000");
  // Blowfish is absent because it repeats a short key instead of padding it, as the next test
  // shows.
  std::function<std::unique_ptr<TCipher>()> makers[] = {Make<TCipher_Rijndael>(), Make<TCipher_1DES>(),
                                                        Make<TCipher_Square>(), Make<TCipher_Twofish>()};
  for (auto& make : makers) {
    auto short_key = make();
    auto long_key = make();
    short_key->SetupKey(key.data(), 5, nullptr);
    // The padded key is cut to what the cipher can take. For single DES that is 8 bytes, the 5 key
    // bytes and 3 zeros.
    long_key->SetupKey(padded.data(), std::min(16, long_key->MaxKeySize()), nullptr);
    Bytes a = testing::Pattern(static_cast<std::size_t>(short_key->BlockSize()));
    Bytes b = a;
    short_key->EncryptBlock(a.data());
    long_key->EncryptBlock(b.data());
    EXPECT_EQ(ToHex(a), ToHex(b)) << short_key->ClassName();
  }
}

TEST(BlockVectorsTest, BlowfishShortKeysCycle) {
  // The key is read as a cycle: "AB" schedules like "ABAB".
  TCipher_Blowfish short_key, cycled;
  Bytes two = FromHex("A1B2"), four = FromHex("A1B2A1B2");
  // Blowfish mixes the key into its subkeys in 32-bit words. Two bytes read round and round give
  // the word A1B2A1B2, the same as the four-byte key.
  short_key.SetupKey(two.data(), 2, nullptr);
  cycled.SetupKey(four.data(), 4, nullptr);
  Bytes a = testing::Pattern(8), b = a;
  short_key.EncryptBlock(a.data());
  cycled.EncryptBlock(b.data());
  EXPECT_EQ(ToHex(a), ToHex(b));
}

// A key that is read as a cycle needs at least one byte, so length 0 is an error here, while
// Rijndael accepts it and pads with zeros. The refused call must leave the cipher not ready.
TEST(BlockVectorsTest, BlowfishRefusesAnEmptyKey) {
  TCipher_Blowfish cipher;
  try {
    cipher.SetupKey(nullptr, 0, nullptr);
    FAIL() << "no exception";
  } catch (const ECipherException& error) {
    EXPECT_EQ(error.ErrorCode(), kCipherBadArgument);
  }
  EXPECT_FALSE(cipher.IsReady());
}

// Runs 20 random keys and blocks for each of the three key lengths. The published rule has to be
// asked for, since the default constructor selects the rule of stored pages.
TEST(BlockVectorsTest, TwofishPublishedRuleMatchesLibraryTwofish) {
  // Our Twofish with the published rule against the library's, for random keys of every length.
  CryptoPP::AutoSeededRandomPool random;
  for (std::size_t length : {16u, 24u, 32u}) {
    for (int trial = 0; trial < 20; ++trial) {
      Bytes key(length), block(16);
      random.GenerateBlock(key.data(), key.size());
      random.GenerateBlock(block.data(), block.size());
      CryptoPP::Twofish::Encryption library(key.data(), key.size());
      Bytes expected(16);
      // The library has to run first, as our EncryptBlock overwrites the block it is given.
      library.ProcessBlock(block.data(), expected.data());
      TCipher_Twofish ours(TwofishSubkeyRule::kPublished);
      ours.SetupKey(key.data(), static_cast<int>(length), nullptr);
      ours.EncryptBlock(block.data());
      // The keys are random, so the message prints the key that failed.
      ASSERT_EQ(ToHex(block), ToHex(expected)) << "key " << ToHex(key);
    }
  }
}

// Two-key triple DES usually takes the first key again as the third. Here the third key is 8 zero
// bytes, so the 16-byte key must match the library keyed with the same bytes and zeros behind
// them. Data written with a 16-byte key depends on this.
TEST(BlockVectorsTest, TripleDesIsEdeWithZeroThirdKeyForSixteenBytes) {
  Bytes key16 = FromHex("0123456789ABCDEFFEDCBA9876543210");
  Bytes key24 = FromHex("0123456789ABCDEFFEDCBA98765432100000000000000000");
  CryptoPP::DES_EDE3::Encryption library(key24.data(), 24);
  TCipher_3DES ours;
  ours.SetupKey(key16.data(), 16, nullptr);
  Bytes block = testing::Pattern(8), expected(8);
  library.ProcessBlock(block.data(), expected.data());
  ours.EncryptBlock(block.data());
  EXPECT_EQ(ToHex(block), ToHex(expected));
}

// The 24-byte block triple DES spelled out with the library's DES.
Bytes Reference3TDES(const Bytes& key24, Bytes block, bool encrypt) {
  // Each 8-byte third of the key gets an encryptor and a decryptor, because encryption uses the
  // second key to decrypt and decryption uses it to encrypt.
  CryptoPP::DES::Encryption e1(key24.data(), 8), e2(key24.data() + 8, 8), e3(key24.data() + 16, 8);
  CryptoPP::DES::Decryption d1(key24.data(), 8), d2(key24.data() + 8, 8), d3(key24.data() + 16, 8);
  // A stage treats the 24 bytes as three separate DES blocks. Nothing passes between them inside a
  // stage, so the swaps alone carry changes from one block to another.
  auto stage = [&block](const CryptoPP::BlockTransformation& des) {
    for (int i = 0; i < 3; ++i) des.ProcessBlock(block.data() + 8 * i);
  };
  // Seen as six 4-byte words, this exchanges w1 (bytes 4 to 7) with w2 (bytes 8 to 11), the second
  // half of the first DES block with the first half of the second. Doing it twice restores the
  // block.
  auto swap_w1_w2 = [&block] {
    for (int i = 0; i < 4; ++i) std::swap(block[4 + i], block[8 + i]);
  };
  if (encrypt) {
    // The comma operator runs these strictly from left to right, and the order matters.
    stage(e1), swap_w1_w2(), stage(d2), swap_w1_w2(), stage(e3);
  } else {
    // The exact reverse of encryption: each stage is undone by its opposite under the same key,
    // last one first, and the swap undoes itself.
    stage(d3), swap_w1_w2(), stage(e2), swap_w1_w2(), stage(d1);
  }
  return block;
}

TEST(BlockVectorsTest, TripleDesOverTwentyFourByteBlocks) {
  for (int length : {16, 24}) {
    Bytes key = testing::Pattern(24, 7);
    Bytes key24 = key;
    // For length 16 the reference gets zeros as its third key, while the cipher is handed the
    // unchanged 24 bytes and must stop reading at the given length. For length 24 nothing is
    // filled.
    std::fill(key24.begin() + length, key24.end(), 0);
    TCipher_3TDES cipher;
    cipher.SetupKey(key.data(), length, nullptr);
    Bytes plain = testing::Pattern(24, 9);
    Bytes block = plain;
    cipher.EncryptBlock(block.data());
    EXPECT_EQ(ToHex(block), ToHex(Reference3TDES(key24, plain, true)));
    Bytes back = block;
    cipher.DecryptBlock(back.data());
    EXPECT_EQ(ToHex(back), ToHex(plain));
    // Decrypting with the reference as well shows that its two directions fit each other, so the
    // comparison above does not rest on a one-way mistake.
    EXPECT_EQ(ToHex(Reference3TDES(key24, block, false)), ToHex(plain));
  }
}

TEST(BlockVectorsTest, TripleDesSwapsOnlyTheMiddleWords) {
  // Only w1 and w2 trade places, so C (w4, w5) never mixes with A or B. Were w3
  // and w4 exchanged as well, a change inside C would spread into B.
  Bytes key = testing::Pattern(24, 3);
  TCipher_3TDES cipher;
  cipher.SetupKey(key.data(), 16, nullptr);
  Bytes a = testing::Pattern(24, 5), b = a;
  // Byte 20 lies in bytes 16 to 23, the third DES block.
  b[20] ^= 0x01;  // inside C only
  cipher.EncryptBlock(a.data());
  cipher.EncryptBlock(b.data());
  // The first two blocks must be untouched by the change, and the third must show it.
  EXPECT_EQ(ToHex(a.data(), 16), ToHex(b.data(), 16));
  EXPECT_NE(ToHex(a.data() + 16, 8), ToHex(b.data() + 16, 8));
}

}  // namespace
}  // namespace mvr::crypto

namespace mvr::crypto {
namespace {

// Copies a keyed library cipher, wipes the original and checks that the copy still encrypts like a
// Rijndael cipher keyed in the ordinary way.
TEST(BlockVectorsTest, LibraryCipherCopyIsKeyedAlike) {
  // The private copy a cipher hands out when its block functions cannot be shared.
  LibraryBlockCipher<CryptoPP::Rijndael> original;
  Bytes key = testing::Pattern(32);
  original.SetKey(key.data(), 32);
  LibraryBlockCipher<CryptoPP::Rijndael> copy(original);
  // Wiping comes before the copy is used, so a copy that shared key state with the original would
  // fail below.
  original.Wipe();
  EXPECT_FALSE(original.IsKeyed());
  Bytes block = FromHex("00112233445566778899aabbccddeeff");
  copy.Encrypt(block.data());
  TCipher_Rijndael reference;
  reference.SetupKey(key.data(), 32, nullptr);
  Bytes expected = FromHex("00112233445566778899aabbccddeeff");
  reference.EncryptBlock(expected.data());
  EXPECT_EQ(ToHex(block), ToHex(expected));
  // A wiped object must raise instead of encrypting without a key.
  EXPECT_THROW(original.Encrypt(block.data()), ECipherException);
}

}  // namespace
}  // namespace mvr::crypto
