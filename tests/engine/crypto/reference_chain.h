// A plain restatement of the chaining mode for the tests, one byte at a time,
// over any block function, to check the engine's word-wise and batched code.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/engine/crypto/test_util.h"

namespace mvr::crypto::testing {

using BlockFunction = std::function<void(std::uint8_t*)>;

inline Bytes ReferenceChain(bool encrypt, const BlockFunction& encrypt_block,
                            const BlockFunction& decrypt_block, Bytes feedback, Bytes data) {
  const std::size_t block = feedback.size();
  std::size_t at = 0;
  for (; at + block <= data.size(); at += block) {
    Bytes work(data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + block));
    const Bytes input = work;
    if (encrypt) {
      for (std::size_t i = 0; i < block; ++i) work[i] ^= feedback[i];
      encrypt_block(work.data());
      for (std::size_t i = 0; i < block; ++i) feedback[i] ^= work[i];
    } else {
      decrypt_block(work.data());
      for (std::size_t i = 0; i < block; ++i) work[i] ^= feedback[i];
      for (std::size_t i = 0; i < block; ++i) feedback[i] ^= input[i];
    }
    std::copy(work.begin(), work.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (at < data.size()) {
    Bytes keystream = feedback;
    encrypt_block(keystream.data());
    for (std::size_t i = at; i < data.size(); ++i) data[i] ^= keystream[i - at];
  }
  return data;
}

}  // namespace mvr::crypto::testing
