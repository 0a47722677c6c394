/*
 * Runs three DES passes over each 24-byte block, exchanging two words between passes so that the
 * first two sub-blocks mix. The three DES keys come from the base class's schedule, so the cipher
 * must be keyed before its block functions run.
 */
#include "engine/crypto/cipher_3tdes.h"

#include <cstring>

namespace mvr::crypto {
namespace {

// Exchanges the words w1 (bytes 4-7) and w2 (bytes 8-11).
inline void SwapMiddleWords(std::uint8_t* block) {
  std::uint8_t word[4];
  std::memcpy(word, block + 4, 4);
  std::memmove(block + 4, block + 8, 4);
  std::memcpy(block + 8, word, 4);
}

template <class Stage>
inline void OnEachSubBlock(std::uint8_t* block, Stage stage) {
  stage(block);
  stage(block + 8);
  stage(block + 16);
}

}  // namespace

void TCipher_3TDES::EncryptBlock(std::uint8_t* block) const {
  OnEachSubBlock(block, [this](std::uint8_t* b) { des1_.Encrypt(b); });
  SwapMiddleWords(block);
  OnEachSubBlock(block, [this](std::uint8_t* b) { des2_.Decrypt(b); });
  SwapMiddleWords(block);
  OnEachSubBlock(block, [this](std::uint8_t* b) { des3_.Encrypt(b); });
}

// The swap is its own inverse, so decryption runs the stages backwards with each DES direction
// flipped.
void TCipher_3TDES::DecryptBlock(std::uint8_t* block) const {
  OnEachSubBlock(block, [this](std::uint8_t* b) { des3_.Decrypt(b); });
  SwapMiddleWords(block);
  OnEachSubBlock(block, [this](std::uint8_t* b) { des2_.Encrypt(b); });
  SwapMiddleWords(block);
  OnEachSubBlock(block, [this](std::uint8_t* b) { des1_.Decrypt(b); });
}

void TCipher_3TDES::DecryptBlocksXor(const std::uint8_t* source, const std::uint8_t* masks,
                                     std::uint8_t* destination, std::size_t count) const {
  // The qualified name skips virtual dispatch, so the block function can be inlined into the loop.
  DecryptEachXor([this](std::uint8_t* block) { TCipher_3TDES::DecryptBlock(block); }, source, masks,
                 destination, count);
}

}  // namespace mvr::crypto
