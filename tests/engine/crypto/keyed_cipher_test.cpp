/*
 * Holds KeyedCipher to the results of the buffer functions that take a password on every call.
 * Equal bytes are required for ids 0 to 7 in both directions, while higher ids must leave data
 * unchanged and bad arguments must throw. The last test shares one const object between threads,
 * which works only if calls keep no chaining state in it.
 */
#include "engine/crypto/keyed_cipher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/crypto/cipher.h"
#include "engine/crypto/cipher_exception.h"
#include "tests/engine/crypto/test_util.h"

namespace mvr {
namespace {

using crypto::testing::Bytes;
using crypto::testing::kBlockSizes;
using crypto::testing::Pattern;
using crypto::testing::ToHex;

TEST(KeyedCipherTest, SameBytesAsTheEntryPoints) {
  // The explicit length 4 keeps the zero byte and the 'x' after it; a bare literal would end at
  // the zero.
  const std::string passwords[] = {"", "secret", std::string("\x80\xFF\0x", 4)};
  for (std::uint8_t id = 0; id < 8; ++id) {
    for (const auto& password : passwords) {
      const KeyedCipher keyed(id, password);
      EXPECT_EQ(keyed.cipher_id(), id);
      const int block = kBlockSizes[id];
      // Sizes around one block reach the tail rule from both sides. 4056 is 253 blocks of 16 plus
      // a tail of 8, but exactly 507 blocks of 8 or 169 of 24.
      for (int size : {0, 1, block - 1, block, block + 1, 1000, 4056}) {
        SCOPED_TRACE(::testing::Message() << "id " << int{id} << " size " << size);
        const Bytes plain = Pattern(static_cast<std::size_t>(size), id);
        Bytes expected = plain, data = plain;
        ASSERT_TRUE(EncryptBufferInPlace(id, expected.data(), size, password));
        keyed.EncryptInPlace(data.data(), size);
        ASSERT_EQ(ToHex(data), ToHex(expected));
        // Every call starts from the initial chaining value again.
        Bytes again = plain;
        keyed.EncryptInPlace(again.data(), size);
        ASSERT_EQ(ToHex(again), ToHex(expected));
        ASSERT_TRUE(DecryptBufferInPlace(id, expected.data(), size, password));
        keyed.DecryptInPlace(data.data(), size);
        ASSERT_EQ(ToHex(data), ToHex(expected));
        // Without this, both sides could agree on the same wrong plaintext.
        ASSERT_EQ(ToHex(data), ToHex(plain));
      }
    }
  }
}

TEST(KeyedCipherTest, IdsAboveSevenPassThrough) {
  for (int id : {8, 9, 100, 255}) {
    const KeyedCipher keyed(static_cast<std::uint8_t>(id), "pw");
    Bytes data = Pattern(50);
    keyed.EncryptInPlace(data.data(), 50);
    keyed.DecryptInPlace(data.data(), 50);
    EXPECT_EQ(data, Pattern(50));
  }
}

TEST(KeyedCipherTest, BadArgumentsRaise) {
  const KeyedCipher keyed(0, "pw");
  Bytes data(16);
  // The unary plus turns each lambda into a plain function pointer, giving the braced list a
  // single element type to deduce.
  for (auto call : {+[](const KeyedCipher&k, std::uint8_t*b, std::int32_t n) { k.EncryptInPlace(b, n); },
                    +[](const KeyedCipher&k, std::uint8_t*b, std::int32_t n) { k.DecryptInPlace(b, n); }}) {
    // Caught by hand because the error code is checked too, not just the exception type.
    try {
      call(keyed, data.data(), -1);
      FAIL() << "no exception";
    } catch (const crypto::ECipherException& error) {
      EXPECT_EQ(error.ErrorCode(), crypto::kCipherBadArgument);
    }
    EXPECT_THROW(call(keyed, nullptr, 16), crypto::ECipherException);
    EXPECT_NO_THROW(call(keyed, nullptr, 0));
  }
}

TEST(KeyedCipherTest, SeveralThreadsShareOneKeyedCipher) {
  const bool sanitized = std::getenv("MVR_SANITIZED_RUN") != nullptr;
  const int pages = sanitized ? 10 : 60;
  for (std::uint8_t id = 0; id < 8; ++id) {
    const KeyedCipher keyed(id, "shared");
    std::vector<Bytes> plain, encrypted;
    for (int p = 0; p < 8; ++p) {
      plain.push_back(Pattern(4056, static_cast<std::uint32_t>(p + 1)));
      encrypted.push_back(plain.back());
      keyed.EncryptInPlace(encrypted.back().data(), 4056);
    }
    // One slot per thread, so no two threads write the same element; the counts are read only
    // after the joins.
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < pages; ++n) {
          // Threads start on different pages, 0 to 3, and even 10 rounds take each of them through
          // all eight.
          const auto p = static_cast<std::size_t>((n + t) % 8);
          Bytes data = encrypted[p];
          keyed.DecryptInPlace(data.data(), 4056);
          if (data != plain[p]) ++failures[static_cast<std::size_t>(t)];
          keyed.EncryptInPlace(data.data(), 4056);
          if (data != encrypted[p]) ++failures[static_cast<std::size_t>(t)];
        }
      });
    }
    for (auto& thread : threads) thread.join();
    for (int f : failures) EXPECT_EQ(f, 0) << "id " << int{id};
  }
}

}  // namespace
}  // namespace mvr
