// The engine's cipher entry points: a buffer of any length encrypted or
// decrypted in place with one of the eight ciphers, keyed from a password.
// Ids 8..255 are no transformation and report success.
//
// These free functions key a fresh cipher for every call; callers that
// transform many buffers under one password hold a KeyedCipher instead
// (keyed_cipher.h), which gives the same bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace mvr {

inline constexpr int kCipherCount = 8;

// Display name of a cipher id ("Rijndael_128" ... "Square"); empty for ids above 7.
std::string_view CipherName(std::uint8_t cipher_id);
// The id whose display name equals `name` (case-insensitive), or -1.
int CipherIdFromName(std::string_view name);

// Transform `size` bytes at `buffer` in place. `password` is taken as its bytes.
// Return false only when the cipher layer itself failed.
bool EncryptBufferInPlace(std::uint8_t cipher_id, std::uint8_t* buffer, std::int32_t size,
                          std::string_view password);
bool DecryptBufferInPlace(std::uint8_t cipher_id, std::uint8_t* buffer, std::int32_t size,
                          std::string_view password);

}  // namespace mvr
