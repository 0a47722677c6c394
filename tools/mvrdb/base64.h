// Base64 of RFC 4648 (standard alphabet, '=' padding) for BLOB values in
// mvrdb's JSON lines. Decoding is strict: no whitespace, padding to a
// multiple of four characters, and no bits set past the last byte, so that a
// text decodes only if Base64Encode gives it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mvrdb {

std::string Base64Encode(const std::uint8_t* bytes, std::size_t size);

// The bytes of `text`; none when it is not strict base64.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace mvrdb
