// The framework every cipher shares: wiped state, key setup, the chaining
// register and its failure when not keyed.
#include "engine/crypto/cipher_base.h"

#include <crypto++/aes.h>
#include <crypto++/ripemd.h>
#include <gtest/gtest.h>

#include "engine/crypto/cipher_blowfish.h"
#include "engine/crypto/cipher_des.h"
#include "engine/crypto/cipher_exception.h"
#include "engine/crypto/cipher_rijndael.h"
#include "engine/crypto/cipher_table.h"
#include "tests/engine/crypto/reference_chain.h"
#include "tests/engine/crypto/test_util.h"

namespace mvr::crypto {
namespace {

using testing::Bytes;
using testing::Pattern;
using testing::ToHex;

// The hex text of size bytes that all have this value, for comparing whole registers.
std::string Repeat(std::uint8_t value, int size) {
  return ToHex(Bytes(static_cast<std::size_t>(size), value));
}

// Ids 0 to 7 each name a cipher. Before any key is set, both the chain vector and the running
// chain state are filled with 0xFF over the cipher's full block, and no state flag is set.
TEST(CipherBaseTest, NewCipherIsWipedAndNotReady) {
  for (std::uint8_t id = 0; id < 8; ++id) {
    auto cipher = NewCipherOfId(id);
    const int block = cipher->BlockSize();
    EXPECT_EQ(cipher->StateFlags(), 0);
    EXPECT_EQ(ToHex(cipher->ChainVector(), static_cast<std::size_t>(block)), Repeat(0xFF, block));
    EXPECT_EQ(ToHex(cipher->ChainState(), static_cast<std::size_t>(block)), Repeat(0xFF, block));
    EXPECT_EQ(cipher->KeyHashClass(), THashClass::kRipeMD256);
  }
}

TEST(CipherBaseTest, UseBeforeKeyingRaisesCodeThree) {
  TCipher_Rijndael cipher;
  Bytes data(16);
  try {
    cipher.EncryptData(data.data(), data.data(), data.size());
    FAIL() << "no exception";
  } catch (const ECipherException& error) {
    EXPECT_EQ(error.ErrorCode(), kCipherNotInitialized);
    // The message starts with the class name, so it tells which cipher was not keyed.
    EXPECT_STREQ(error.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(cipher.DecryptData(data.data(), data.data(), data.size()), ECipherException);
  // Wiping a keyed cipher makes it unusable again.
  Bytes key = Pattern(16);
  cipher.SetupKey(key.data(), 16, nullptr);
  // Clears the ready flag along with the key, so the next use must fail as it did before keying.
  cipher.WipeState();
  EXPECT_EQ(cipher.StateFlags(), 0);
  EXPECT_THROW(cipher.EncryptData(data.data(), data.data(), data.size()), ECipherException);
}

// A given vector is stored as it is. Without one, the cipher encrypts a block of 0xFF with the new
// key and starts from the result, so the starting register depends on the key.
TEST(CipherBaseTest, ChainVectorFromVectorOrEncryptedWipedVector) {
  TCipher_1DES with_vector, without_vector, reference;
  Bytes key = Pattern(8), vector = Pattern(8, 2);
  with_vector.SetupKey(key.data(), 8, vector.data());
  EXPECT_EQ(ToHex(with_vector.ChainVector(), 8), ToHex(vector));
  // Keying with raw bytes sets the ready flag alone. Keying by password sets kKeyedFlag as well,
  // as a later test checks.
  EXPECT_EQ(with_vector.StateFlags(), TCipher::kReadyFlag);

  without_vector.SetupKey(key.data(), 8, nullptr);
  reference.SetupKey(key.data(), 8, vector.data());
  Bytes expected(8, 0xFF);
  // The block function does not involve the register, so the vector given to the reference has no
  // effect on this result.
  reference.EncryptBlock(expected.data());
  EXPECT_EQ(ToHex(without_vector.ChainVector(), 8), ToHex(expected));
  EXPECT_EQ(ToHex(without_vector.ChainState(), 8), ToHex(expected));

  // Passing the cipher's own chain vector: the wipe sets it to 0xFF before it is copied.
  TCipher_1DES own;
  own.SetupKey(key.data(), 8, vector.data());
  // The argument points into the cipher itself. SetupKey wipes the register before reading the
  // vector, so it copies 0xFF bytes and not the vector set just before. Reading first would change
  // the result.
  own.SetupKey(key.data(), 8, own.ChainVectorBuffer());
  EXPECT_EQ(ToHex(own.ChainVector(), 8), Repeat(0xFF, 8));
}

// A length above the maximum is cut and a negative one counts as 0: 24 acts like 8 for single DES,
// and -5 acts like a key of eight zero bytes. With no vector passed, the chain vector is computed
// from the key, so comparing it compares the keys.
TEST(CipherBaseTest, KeyLengthIsClamped) {
  Bytes key = Pattern(24);
  TCipher_1DES cut, exact, negative, zero;
  cut.SetupKey(key.data(), 24, nullptr);
  exact.SetupKey(key.data(), 8, nullptr);
  negative.SetupKey(key.data(), -5, nullptr);
  Bytes zeros(8);
  zero.SetupKey(zeros.data(), 8, nullptr);
  EXPECT_EQ(ToHex(cut.ChainVector(), 8), ToHex(exact.ChainVector(), 8));
  EXPECT_EQ(ToHex(negative.ChainVector(), 8), ToHex(zero.ChainVector(), 8));
}

// Keying by password goes through the hash that belongs to the id, so both flags and the hash
// class are checked for each cipher.
TEST(CipherBaseTest, SetupKeyFromPasswordKeysWithTheDigestAndResetsTheChain) {
  const std::string password = "secret";
  for (std::uint8_t id = 0; id < 8; ++id) {
    SCOPED_TRACE(static_cast<int>(id));
    auto cipher = NewCipherOfId(id);
    KeyForId(*cipher, id, password);
    const auto block = static_cast<std::size_t>(cipher->BlockSize());
    EXPECT_EQ(cipher->StateFlags(), TCipher::kKeyedFlag | TCipher::kReadyFlag);
    EXPECT_EQ(cipher->KeyHashClass(), KeyHashOf(id));
    // The digest encryption advanced the register; the reset brought it back to the 0xFF vector.
    EXPECT_EQ(ToHex(cipher->ChainVector(), block), Repeat(0xFF, static_cast<int>(block)));
    EXPECT_EQ(ToHex(cipher->ChainState(), block), Repeat(0xFF, static_cast<int>(block)));
  }
}

// A password given at construction is hashed with RIPEMD-256, and single DES takes the first 8 of
// the 32 digest bytes as its key. The chain vector is then the encrypted 0xFF block. This differs
// from the previous test, where the vector stays at plain 0xFF, so the two ways of keying give
// different cipher text.
TEST(CipherBaseTest, ConstructionWithPasswordKeysWithDefaultHashAndEncryptedVector) {
  const std::string password = "secret";
  auto created = CreateCipher(2, password);
  ASSERT_TRUE(created->IsReady());
  Bytes digest(32);
  CryptoPP::RIPEMD256().CalculateDigest(
      digest.data(), reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size());
  TCipher_1DES reference;
  reference.SetupKey(digest.data(), 8, nullptr);
  EXPECT_EQ(ToHex(created->ChainVector(), 8), ToHex(reference.ChainVector(), 8));
  EXPECT_NE(ToHex(created->ChainVector(), 8), Repeat(0xFF, 8));
  // Without a password nothing is keyed.
  EXPECT_FALSE(CreateCipher(2, "")->IsReady());
  // Id 8 is the first one past the known ciphers and gives a null pointer, so callers have to
  // check the result.
  EXPECT_EQ(CreateCipher(8, "x"), nullptr);
}

// The hash class takes part when the password is turned into a key, so it has to be selected
// before SetupKeyFromPassword. Changing it later needs a new setup to have an effect.
TEST(CipherBaseTest, SelectKeyHashChangesTheKey) {
  TCipher_Blowfish a, b;
  a.SelectKeyHash(THashClass::kRipeMD256);
  b.SelectKeyHash(THashClass::kMD4);
  EXPECT_EQ(b.KeyHashClass(), THashClass::kMD4);
  a.SetupKeyFromPassword("pw", nullptr);
  b.SetupKeyFromPassword("pw", nullptr);
  EXPECT_NE(ToHex(a.ChainVector(), 8), ToHex(b.ChainVector(), 8));
  // Selecting back gives the first key again.
  b.SelectKeyHash(THashClass::kRipeMD256);
  b.SetupKeyFromPassword("pw", nullptr);
  EXPECT_EQ(ToHex(a.ChainVector(), 8), ToHex(b.ChainVector(), 8));
}

// Encrypting 100 bytes at once or as 48 and 52 gives the same result because 48 is a whole number
// of 16-byte blocks. A split inside a block would not, since a tail is handled by a different
// rule.
TEST(CipherBaseTest, ConsecutiveCallsContinueOneStreamUntilReset) {
  TCipher_Rijndael cipher;
  Bytes key = Pattern(16);
  cipher.SetupKey(key.data(), 16, nullptr);
  const Bytes plain = Pattern(100, 4);
  Bytes whole = plain;
  cipher.EncryptData(whole.data(), whole.data(), whole.size());

  // Both runs have to start from the same register, and the first one has moved it on.
  cipher.ResetChain();
  Bytes pieces = plain;
  cipher.EncryptData(pieces.data(), pieces.data(), 48);
  cipher.EncryptData(pieces.data() + 48, pieces.data() + 48, 52);
  EXPECT_EQ(ToHex(pieces), ToHex(whole));

  // After a partial block the register has moved on by K xor F: the next call differs from a fresh one.
  cipher.ResetChain();
  Bytes tail_first = plain;
  cipher.EncryptData(tail_first.data(), tail_first.data(), 5);
  Bytes after = plain;
  cipher.EncryptData(after.data(), after.data(), 16);
  cipher.ResetChain();
  Bytes fresh = plain;
  cipher.EncryptData(fresh.data(), fresh.data(), 16);
  EXPECT_NE(ToHex(after.data(), 16), ToHex(fresh.data(), 16));
}

TEST(CipherBaseTest, PartialBlockMovesTheRegisterByItsKeystream) {
  // After r tail bytes F becomes K xor F with K = EncryptBlock(F); the next
  // call starts from there. Expected bytes from the library's AES alone.
  Bytes key = Pattern(16, 9);
  TCipher_Rijndael cipher;
  cipher.SetupKey(key.data(), 16, nullptr);
  CryptoPP::AES::Encryption aes(key.data(), 16);
  // Rebuilds the register by hand, starting from the wiped value that SetupKey encrypts when it
  // gets no vector.
  Bytes feedback(16, 0xFF);
  aes.ProcessBlock(feedback.data());  // no vector: the chain vector is E(0xFF...)
  ASSERT_EQ(ToHex(cipher.ChainState(), 16), ToHex(feedback));

  const Bytes plain = Pattern(21, 10);
  Bytes data = plain;
  cipher.EncryptData(data.data(), data.data(), 5);
  cipher.EncryptData(data.data() + 5, data.data() + 5, 16);

  Bytes expected = plain;
  // K is the encrypted register. The 5 tail bytes are covered with its first 5 bytes and do not
  // pass through the block function.
  Bytes keystream = feedback;
  aes.ProcessBlock(keystream.data());
  for (std::size_t i = 0; i < 5; ++i) expected[i] ^= keystream[i];
  // All 16 bytes of the register change, although the tail used just 5 bytes of K.
  for (std::size_t i = 0; i < 16; ++i) feedback[i] ^= keystream[i];
  // A whole block is first combined with the register and then encrypted, and the cipher text is
  // combined into the register for the next block.
  for (std::size_t i = 0; i < 16; ++i) expected[5 + i] ^= feedback[i];
  aes.ProcessBlock(expected.data() + 5);
  for (std::size_t i = 0; i < 16; ++i) feedback[i] ^= expected[5 + i];
  EXPECT_EQ(ToHex(data), ToHex(expected));
  EXPECT_EQ(ToHex(cipher.ChainState(), 16), ToHex(feedback));
  // Decryption advances the register alike and restores the bytes.
  cipher.ResetChain();
  // Decryption has to use the same split as encryption, 5 and then 16 bytes. A single call with 21
  // bytes would treat the first 16 as a whole block.
  cipher.DecryptData(data.data(), data.data(), 5);
  cipher.DecryptData(data.data() + 5, data.data() + 5, 16);
  EXPECT_EQ(ToHex(data), ToHex(plain));
  EXPECT_EQ(ToHex(cipher.ChainState(), 16), ToHex(feedback));
}

// Writing to a second buffer must give the same bytes as working in place. The 77 bytes are nine
// 8-byte blocks and a tail of 5, so both rules are covered.
TEST(CipherBaseTest, SeparateSourceAndDestination) {
  TCipher_Blowfish cipher;
  Bytes key = Pattern(32);
  cipher.SetupKey(key.data(), 32, nullptr);
  const Bytes plain = Pattern(77);
  Bytes out(plain.size()), in_place = plain;
  cipher.EncryptData(plain.data(), out.data(), plain.size());
  cipher.ResetChain();
  cipher.EncryptData(in_place.data(), in_place.data(), in_place.size());
  EXPECT_EQ(ToHex(out), ToHex(in_place));
  Bytes back(out.size());
  cipher.ResetChain();
  cipher.DecryptData(out.data(), back.data(), out.size());
  EXPECT_EQ(ToHex(back), ToHex(plain));
}

// Compares EncryptData and DecryptData with a plain reference chain for ids 0 to 7. The reference
// calls the cipher's own block functions, so a difference points to the chaining and not to the
// block cipher.
TEST(CipherBaseTest, ChainingMatchesThePlainRuleForEveryCipher) {
  // Lengths around the 384-byte decryption batches and the 4056-byte page data area.
  for (std::uint8_t id = 0; id < 8; ++id) {
    auto cipher = NewCipherOfId(id);
    Bytes key = Pattern(32, id);
    cipher->SetupKey(key.data(), 32, nullptr);
    const auto block = static_cast<std::size_t>(cipher->BlockSize());
    // Copied right after keying, as the start value that ResetChain goes back to before each run.
    Bytes vector(cipher->ChainVector(), cipher->ChainVector() + block);
    auto enc = [&](std::uint8_t* b) { cipher->EncryptBlock(b); };
    auto dec = [&](std::uint8_t* b) { cipher->DecryptBlock(b); };
    // Size 1 is a tail alone and block is one full block without a tail. 770 is two batches and 2
    // bytes more. 4056 is 253 * 16 + 8, so a cipher with 16-byte blocks ends in a tail of 8 bytes,
    // while one with 8-byte blocks has none.
    for (std::size_t size : {std::size_t{1}, block, std::size_t{383}, std::size_t{384}, std::size_t{385},
                             std::size_t{770}, std::size_t{4056}}) {
      SCOPED_TRACE(::testing::Message() << "id " << int{id} << " size " << size);
      const Bytes plain = Pattern(size, 11);
      Bytes data = plain;
      cipher->ResetChain();
      cipher->EncryptData(data.data(), data.data(), size);
      ASSERT_EQ(ToHex(data), ToHex(testing::ReferenceChain(true, enc, dec, vector, plain)));
      Bytes back = data;
      cipher->ResetChain();
      cipher->DecryptData(back.data(), back.data(), size);
      // The reference decrypts the cipher text on its own, so a mistake that EncryptData and
      // DecryptData had in common would still be noticed.
      ASSERT_EQ(ToHex(back), ToHex(testing::ReferenceChain(false, enc, dec, vector, data)));
      ASSERT_EQ(ToHex(back), ToHex(plain));
    }
  }
}

}  // namespace
}  // namespace mvr::crypto
