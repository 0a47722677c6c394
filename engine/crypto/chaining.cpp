#include "engine/crypto/chaining.h"

#include <algorithm>
#include <cstring>

#include "engine/crypto/block_xor.h"
#include "engine/crypto/cipher_base.h"
#include "engine/crypto/secure_wipe.h"

namespace mvr::crypto {
namespace {

// Final partial block: XOR the r bytes with the encryption of F, then F ^= K.
void ChainTail(const TCipher& cipher, std::uint8_t* feedback, const std::uint8_t* source,
               std::uint8_t* destination, std::size_t r) {
  const std::size_t block = static_cast<std::size_t>(cipher.BlockSize());
  std::uint8_t keystream[TCipher::kMaxBlockSize];
  std::memcpy(keystream, feedback, block);
  cipher.EncryptBlock(keystream);
  for (std::size_t i = 0; i < r; ++i) destination[i] = static_cast<std::uint8_t>(source[i] ^ keystream[i]);
  XorBlock(feedback, feedback, keystream, block);
  SecureWipe(keystream, sizeof keystream);
}

// Decryption masks are known before any block is decrypted (F depends only on
// the ciphertext), so whole blocks go to the cipher in batches, which lets a
// library with parallel block code use it.
constexpr std::size_t kBatchBytes = 384;

// The masks of `batch` bytes of ciphertext, F advancing past them; a fixed
// block size lets the copies and XORs inline (16: the common AES case).
// F stays in registers across the batch.
template <std::size_t kBlock>
void FillMasks(std::uint8_t* feedback, const std::uint8_t* source, std::uint8_t* masks, std::size_t batch) {
  constexpr std::size_t kWords = kBlock / 8;
  std::uint64_t f[kWords];
  std::memcpy(f, feedback, kBlock);
  for (std::size_t i = 0; i < batch; i += kBlock) {
    std::memcpy(masks + i, f, kBlock);
    std::uint64_t c[kWords];
    std::memcpy(c, source + i, kBlock);
    for (std::size_t w = 0; w < kWords; ++w) f[w] ^= c[w];
  }
  std::memcpy(feedback, f, kBlock);
}

}  // namespace

void ChainEncrypt(const TCipher& cipher, std::uint8_t* feedback, const std::uint8_t* source,
                  std::uint8_t* destination, std::size_t size) {
  const std::size_t block = static_cast<std::size_t>(cipher.BlockSize());
  std::uint8_t work[TCipher::kMaxBlockSize];
  std::size_t offset = 0;
  for (; size - offset >= block; offset += block) {
    XorBlock(work, source + offset, feedback, block);
    cipher.EncryptBlock(work);
    XorBlock(feedback, feedback, work, block);
    std::memcpy(destination + offset, work, block);
  }
  if (offset < size) ChainTail(cipher, feedback, source + offset, destination + offset, size - offset);
  SecureWipe(work, sizeof work);
}

void ChainDecrypt(const TCipher& cipher, std::uint8_t* feedback, const std::uint8_t* source,
                  std::uint8_t* destination, std::size_t size) {
  const std::size_t block = static_cast<std::size_t>(cipher.BlockSize());
  const std::size_t whole = size - size % block;
  std::uint8_t masks[kBatchBytes];
  std::size_t offset = 0;
  while (offset < whole) {
    const std::size_t batch = std::min(whole - offset, kBatchBytes - kBatchBytes % block);
    if (block == 16) {
      FillMasks<16>(feedback, source + offset, masks, batch);
    } else {
      for (std::size_t i = 0; i < batch; i += block) {
        std::memcpy(masks + i, feedback, block);
        XorBlock(feedback, feedback, source + offset + i, block);
      }
    }
    cipher.DecryptBlocksXor(source + offset, masks, destination + offset, batch / block);
    offset += batch;
  }
  // The masks are chaining values, which follow from the ciphertext alone: nothing to wipe.
  if (offset < size) ChainTail(cipher, feedback, source + offset, destination + offset, size - offset);
}

}  // namespace mvr::crypto
