// The entry points: every id keyed from a password, round trips over the
// lengths that matter, the partial-block rule and ids that are no cipher.
#include "engine/crypto/cipher.h"

#include <crypto++/aes.h>
#include <crypto++/blowfish.h>
#include <crypto++/des.h>
#include <crypto++/ripemd.h>
#include <crypto++/square.h>
#include <gtest/gtest.h>

#include <functional>

#include "engine/crypto/cipher_table.h"
#include "tests/engine/crypto/reference_chain.h"
#include "tests/engine/crypto/test_util.h"

namespace mvr {
namespace {

using crypto::testing::Bytes;
using crypto::testing::kBlockSizes;
using crypto::testing::Pattern;
using crypto::testing::ToHex;

// Digest bytes each id keys with: min(digest size, maximum key size).
constexpr int kKeyBytes[8] = {16, 32, 8, 16, 32, 16, 32, 16};

Bytes Digest(crypto::THashClass hash_class, std::string_view password) {
  auto hash = crypto::CreateHash(hash_class);
  hash->HashReset();
  hash->HashFeed(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  hash->HashFinish();
  return Bytes(hash->DigestBytes(), hash->DigestBytes() + hash->DigestSize());
}

// A cipher of `id` keyed directly with raw key bytes and the 0xFF chaining value.
std::unique_ptr<crypto::TCipher> KeyedDirectly(std::uint8_t id, const Bytes& key, int length) {
  auto cipher = crypto::NewCipherOfId(id);
  Bytes vector(static_cast<std::size_t>(cipher->BlockSize()), 0xFF);
  cipher->SetupKey(key.data(), length, vector.data());
  return cipher;
}

TEST(CipherTest, NamesAndIds) {
  const char* names[8] = {"Rijndael_128", "Rijndael_256", "DES_Single",  "DES_Triple",
                          "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};
  for (int id = 0; id < 8; ++id) {
    EXPECT_EQ(CipherName(static_cast<std::uint8_t>(id)), names[id]);
    EXPECT_EQ(CipherIdFromName(names[id]), id);
  }
  EXPECT_EQ(CipherIdFromName("blowFISH"), 4);
  EXPECT_EQ(CipherIdFromName("Blowfish2"), -1);
  EXPECT_EQ(CipherIdFromName(""), -1);
  EXPECT_EQ(CipherName(8), "");
  EXPECT_EQ(CipherName(255), "");
}

TEST(CipherTest, AesPageAgainstTheLibraryAlone) {
  // id 0, spelled out with the library only: key = RIPEMD-128(password), F = 16 bytes 0xFF,
  // C = AES(P xor F), F ^= C, and the 8-byte tail XORed with AES(F).
  const std::string password = "secret";
  Bytes key(16);
  CryptoPP::RIPEMD128().CalculateDigest(key.data(), reinterpret_cast<const CryptoPP::byte*>(password.data()),
                                        password.size());
  CryptoPP::AES::Encryption aes(key.data(), 16);
  const Bytes plain = Pattern(40);
  Bytes expected = plain, feedback(16, 0xFF);
  for (std::size_t at = 0; at < 32; at += 16) {
    for (std::size_t i = 0; i < 16; ++i) expected[at + i] ^= feedback[i];
    aes.ProcessBlock(expected.data() + at);
    for (std::size_t i = 0; i < 16; ++i) feedback[i] ^= expected[at + i];
  }
  aes.ProcessBlock(feedback.data());
  for (std::size_t i = 0; i < 8; ++i) expected[32 + i] ^= feedback[i];

  Bytes data = plain;
  ASSERT_TRUE(EncryptBufferInPlace(0, data.data(), 40, password));
  EXPECT_EQ(ToHex(data), ToHex(expected));
}

// The block functions of an id built from the library alone, keyed with `key`
// (the digest bytes the id uses). Ids 5 and 6 have no library counterpart.
struct LibraryBlocks {
  crypto::testing::BlockFunction encrypt;
  crypto::testing::BlockFunction decrypt;
};

template <class Algorithm>
LibraryBlocks LibraryPair(const Bytes& key) {
  auto e = std::make_shared<typename Algorithm::Encryption>(key.data(), key.size());
  auto d = std::make_shared<typename Algorithm::Decryption>(key.data(), key.size());
  return {[e](std::uint8_t* b) { e->ProcessBlock(b); }, [d](std::uint8_t* b) { d->ProcessBlock(b); }};
}

// The 24-byte block triple DES: three DES blocks per stage, w1 and w2 exchanged
// between stages, K1 and K2 from the key and K3 eight zero bytes.
LibraryBlocks LibraryTripleDes24(const Bytes& key16) {
  const Bytes zeros(8, 0);
  const Bytes k1(key16.begin(), key16.begin() + 8), k2(key16.begin() + 8, key16.end());
  auto e1 = LibraryPair<CryptoPP::DES>(k1), e2 = LibraryPair<CryptoPP::DES>(k2),
       e3 = LibraryPair<CryptoPP::DES>(zeros);
  auto stage = [](const crypto::testing::BlockFunction& des, std::uint8_t* block) {
    for (int i = 0; i < 3; ++i) des(block + 8 * i);
  };
  auto swap = [](std::uint8_t* block) {
    for (int i = 0; i < 4; ++i) std::swap(block[4 + i], block[8 + i]);
  };
  return {[=](std::uint8_t* b) {
            stage(e1.encrypt, b), swap(b), stage(e2.decrypt, b), swap(b), stage(e3.encrypt, b);
          },
          [=](std::uint8_t* b) {
            stage(e3.decrypt, b), swap(b), stage(e2.encrypt, b), swap(b), stage(e1.decrypt, b);
          }};
}

TEST(CipherTest, EntryPointsAgainstTheLibraryAlone) {
  // Key = the first bytes of RIPEMD-128 / RIPEMD-256 of the password bytes, the
  // chaining value a block of 0xFF, tails by the partial-block rule: nothing of
  // the engine's key setup or block code is used for the expected bytes.
  struct Case {
    std::uint8_t id;
    int key_bytes;
    std::function<LibraryBlocks(const Bytes&)> make;
  };
  const Case cases[] = {
      {0, 16, LibraryPair<CryptoPP::AES>},      {1, 32, LibraryPair<CryptoPP::AES>},
      {2, 8, LibraryPair<CryptoPP::DES>},       {3, 16, LibraryTripleDes24},
      {4, 32, LibraryPair<CryptoPP::Blowfish>}, {7, 16, LibraryPair<CryptoPP::Square>},
  };
  const std::string passwords[] = {"", "secret", std::string("p\xE4ss\xFFw\0rd", 9)};
  for (const Case& c : cases) {
    for (const auto& password : passwords) {
      SCOPED_TRACE(::testing::Message() << "id " << int{c.id} << " password size " << password.size());
      Bytes digest(32);
      const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(password.data());
      if (crypto::KeyHashOf(c.id) == crypto::THashClass::kRipeMD256) {
        CryptoPP::RIPEMD256().CalculateDigest(digest.data(), bytes, password.size());
      } else {
        CryptoPP::RIPEMD128().CalculateDigest(digest.data(), bytes, password.size());
      }
      const LibraryBlocks blocks = c.make(Bytes(digest.begin(), digest.begin() + c.key_bytes));
      const Bytes vector(static_cast<std::size_t>(kBlockSizes[c.id]), 0xFF);
      // 4061 bytes: whole blocks and a tail for every block size.
      const Bytes plain = Pattern(4061, c.id);
      const Bytes expected =
          crypto::testing::ReferenceChain(true, blocks.encrypt, blocks.decrypt, vector, plain);
      Bytes data = plain;
      ASSERT_TRUE(EncryptBufferInPlace(c.id, data.data(), 4061, password));
      EXPECT_EQ(ToHex(data), ToHex(expected));
      ASSERT_TRUE(DecryptBufferInPlace(c.id, data.data(), 4061, password));
      EXPECT_EQ(ToHex(data), ToHex(plain));
      EXPECT_EQ(
          ToHex(crypto::testing::ReferenceChain(false, blocks.encrypt, blocks.decrypt, vector, expected)),
          ToHex(plain));
    }
  }
}

TEST(CipherTest, EveryIdKeysFromItsHashAndChains) {
  // Against the plain chaining rule over block functions keyed with the digest bytes.
  const std::string passwords[] = {"", "secret", std::string("p\xE4ss\xFFw\0rd", 9)};
  for (std::uint8_t id = 0; id < 8; ++id) {
    for (const auto& password : passwords) {
      SCOPED_TRACE(::testing::Message() << "id " << int{id} << " password size " << password.size());
      Bytes digest = Digest(crypto::KeyHashOf(id), password);
      auto cipher = KeyedDirectly(id, digest, kKeyBytes[id]);
      auto enc = [&](std::uint8_t* b) { cipher->EncryptBlock(b); };
      auto dec = [&](std::uint8_t* b) { cipher->DecryptBlock(b); };
      Bytes vector(static_cast<std::size_t>(kBlockSizes[id]), 0xFF);
      const Bytes plain = Pattern(4056, id);
      Bytes data = plain;
      ASSERT_TRUE(EncryptBufferInPlace(id, data.data(), 4056, password));
      EXPECT_EQ(ToHex(data), ToHex(crypto::testing::ReferenceChain(true, enc, dec, vector, plain)));
    }
  }
}

TEST(CipherTest, RoundTripsEveryIdAndLength) {
  for (std::uint8_t id = 0; id < 8; ++id) {
    const int block = kBlockSizes[id];
    for (int size : {0, 1, block - 1, block, block + 1, 4056}) {
      SCOPED_TRACE(::testing::Message() << "id " << int{id} << " size " << size);
      const Bytes plain = Pattern(static_cast<std::size_t>(size), 3);
      Bytes data = plain;
      ASSERT_TRUE(EncryptBufferInPlace(id, data.data(), size, "pw"));
      if (size > 0) {
        EXPECT_NE(ToHex(data), ToHex(plain));
      }
      ASSERT_TRUE(DecryptBufferInPlace(id, data.data(), size, "pw"));
      EXPECT_EQ(ToHex(data), ToHex(plain));
    }
  }
}

TEST(CipherTest, ShortBufferIsXoredWithTheEncryptedChainVector) {
  for (std::uint8_t id = 0; id < 8; ++id) {
    const auto block = static_cast<std::size_t>(kBlockSizes[id]);
    Bytes digest = Digest(crypto::KeyHashOf(id), "pw");
    auto cipher = KeyedDirectly(id, digest, kKeyBytes[id]);
    Bytes keystream(block, 0xFF);
    cipher->EncryptBlock(keystream.data());
    const Bytes plain = Pattern(block - 1, 8);
    Bytes data = plain;
    ASSERT_TRUE(EncryptBufferInPlace(id, data.data(), static_cast<std::int32_t>(data.size()), "pw"));
    for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], plain[i] ^ keystream[i]) << int{id};
    // Decryption applies the same keystream: the block encryption, also when decrypting.
    ASSERT_TRUE(DecryptBufferInPlace(id, data.data(), static_cast<std::int32_t>(data.size()), "pw"));
    EXPECT_EQ(ToHex(data), ToHex(plain));
  }
}

TEST(CipherTest, PartialTailChangesOnlyTheTail) {
  for (std::uint8_t id = 0; id < 8; ++id) {
    const auto block = static_cast<std::size_t>(kBlockSizes[id]);
    const Bytes plain = Pattern(4 * block, 5);
    Bytes longer = plain;
    Bytes shorter(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(3 * block + 3));
    ASSERT_TRUE(EncryptBufferInPlace(id, longer.data(), static_cast<std::int32_t>(longer.size()), "pw"));
    ASSERT_TRUE(EncryptBufferInPlace(id, shorter.data(), static_cast<std::int32_t>(shorter.size()), "pw"));
    EXPECT_EQ(ToHex(shorter.data(), 3 * block), ToHex(longer.data(), 3 * block)) << int{id};
    EXPECT_NE(ToHex(shorter.data() + 3 * block, 3), ToHex(longer.data() + 3 * block, 3)) << int{id};
  }
}

TEST(CipherTest, TripleDesTailIsTheFirstBytesOfTheBlockKeystream) {
  // 32 bytes under id 3: one 24-byte block, then 8 bytes XORed with EncryptBlock(F)[0..7].
  Bytes digest = Digest(crypto::THashClass::kRipeMD128, "pw");
  auto cipher = KeyedDirectly(3, digest, 16);
  const Bytes plain = Pattern(32, 6);
  Bytes first(plain.begin(), plain.begin() + 24);
  Bytes feedback(24, 0xFF);
  for (std::size_t i = 0; i < 24; ++i) first[i] ^= feedback[i];
  cipher->EncryptBlock(first.data());
  for (std::size_t i = 0; i < 24; ++i) feedback[i] ^= first[i];
  cipher->EncryptBlock(feedback.data());
  Bytes data = plain;
  ASSERT_TRUE(EncryptBufferInPlace(3, data.data(), 32, "pw"));
  EXPECT_EQ(ToHex(data.data(), 24), ToHex(first));
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(data[24 + i], plain[24 + i] ^ feedback[i]);
}

TEST(CipherTest, DesUsesOnlyTheFirstDigestBytes) {
  Bytes digest = Digest(crypto::THashClass::kRipeMD128, "pw");
  Bytes first_eight(digest.begin(), digest.begin() + 8);
  auto cipher = KeyedDirectly(2, first_eight, 8);
  Bytes expected(8, 0xFF);
  cipher->EncryptBlock(expected.data());
  Bytes data(8, 0);
  // A zero block XORed with F = 0xFF..., encrypted: E(0xFF...).
  ASSERT_TRUE(EncryptBufferInPlace(2, data.data(), 8, "pw"));
  EXPECT_EQ(ToHex(data), ToHex(expected));
}

TEST(CipherTest, IdsAboveSevenLeaveTheBufferAlone) {
  const Bytes plain = Pattern(100);
  for (int id = 8; id <= 255; ++id) {
    Bytes data = plain;
    ASSERT_TRUE(EncryptBufferInPlace(static_cast<std::uint8_t>(id), data.data(), 100, "pw"));
    ASSERT_TRUE(DecryptBufferInPlace(static_cast<std::uint8_t>(id), data.data(), 100, "pw"));
    ASSERT_EQ(data, plain) << id;
  }
  // Not even the arguments are looked at.
  EXPECT_TRUE(EncryptBufferInPlace(8, nullptr, -1, "pw"));
}

TEST(CipherTest, SizeZeroAndBadArguments) {
  for (std::uint8_t id = 0; id < 8; ++id) {
    Bytes data = Pattern(8);
    EXPECT_TRUE(EncryptBufferInPlace(id, data.data(), 0, "pw"));
    EXPECT_EQ(data, Pattern(8));
    EXPECT_TRUE(DecryptBufferInPlace(id, nullptr, 0, "pw"));
    EXPECT_FALSE(EncryptBufferInPlace(id, data.data(), -1, "pw"));
    EXPECT_FALSE(DecryptBufferInPlace(id, nullptr, 8, "pw"));
    EXPECT_EQ(data, Pattern(8));
  }
}

TEST(CipherTest, WrongPasswordOrIdStillSucceedsWithOtherBytes) {
  const Bytes plain = Pattern(4056);
  Bytes data = plain;
  ASSERT_TRUE(EncryptBufferInPlace(5, data.data(), 4056, "right"));
  Bytes wrong_password = data, wrong_id = data;
  EXPECT_TRUE(DecryptBufferInPlace(5, wrong_password.data(), 4056, "wrong"));
  EXPECT_TRUE(DecryptBufferInPlace(6, wrong_id.data(), 4056, "right"));
  EXPECT_NE(wrong_password, plain);
  EXPECT_NE(wrong_id, plain);
}

}  // namespace
}  // namespace mvr
