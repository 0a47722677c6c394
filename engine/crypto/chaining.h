// The one chaining mode every cipher runs in, over a feedback register F that
// the caller owns (a cipher's own register, or a per-buffer copy of the initial
// chaining value when one keyed cipher serves several threads).
//
//   whole block, encrypt:  C = EncryptBlock(P xor F);  F = C xor F
//   whole block, decrypt:  P = DecryptBlock(C) xor F;  F = C xor F
//   final r bytes (0 < r < block), both directions:
//                          K = EncryptBlock(F);  data[i] ^= K[i] for i < r;  F = K xor F
//
// The output has the input's length: no padding, no header. Source and
// destination may be the same memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvr::crypto {

class TCipher;

// `feedback` holds cipher.BlockSize() bytes and is advanced. The cipher must be keyed.
void ChainEncrypt(const TCipher& cipher, std::uint8_t* feedback, const std::uint8_t* source,
                  std::uint8_t* destination, std::size_t size);
void ChainDecrypt(const TCipher& cipher, std::uint8_t* feedback, const std::uint8_t* source,
                  std::uint8_t* destination, std::size_t size);

}  // namespace mvr::crypto
