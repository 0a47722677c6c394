// Exact reads and writes of the items of the definition streams. Every item
// carries its own native code, so a short stream names the item it ended in.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/common/byte_order.h"
#include "platform/stream.h"

namespace mvr::metadata_io {

// The engine's checked stream operations, in the argument order of this
// file: exactly `count` bytes or `code` with the checked message.
void ReadExact(platform::TStream& stream, void* buffer, std::int32_t count, std::int32_t code);
void WriteExact(platform::TStream& stream, const void* buffer, std::int32_t count, std::int32_t code);

template <typename T>
requires std::is_trivially_copyable_v<T> T Read(platform::TStream& stream, std::int32_t code) {
  std::uint8_t bytes[sizeof(T)];
  ReadExact(stream, bytes, sizeof(T), code);
  return LoadLE<T>(bytes);
}

template <typename T>
requires std::is_trivially_copyable_v<T>
void Write(platform::TStream& stream, T value, std::int32_t code) {
  std::uint8_t bytes[sizeof(T)];
  StoreLE(bytes, value);
  WriteExact(stream, bytes, sizeof(T), code);
}

inline bool ReadBool(platform::TStream& stream, std::int32_t code) {
  return Read<std::uint8_t>(stream, code) != 0;
}
inline void WriteBool(platform::TStream& stream, bool value, std::int32_t code) {
  Write<std::uint8_t>(stream, value ? 1 : 0, code);
}

// Counted string: one length byte, then the characters.
std::string ReadShortString(platform::TStream& stream, std::int32_t length_code, std::int32_t chars_code);
void WriteShortString(platform::TStream& stream, const std::string& text, std::int32_t length_code,
                      std::int32_t chars_code);

// Stored shortstring: a size S (one byte, or an int32 when `wide_size`), then
// S bytes that are the complete shortstring, its own length byte first. S
// outside 1..256, or a length byte above S - 1, raises kMetadataMalformed;
// bytes after the length byte's characters are not part of the name.
std::string ReadStoredShortString(platform::TStream& stream, bool wide_size, std::int32_t size_code,
                                  std::int32_t bytes_code);
void WriteStoredShortString(platform::TStream& stream, const std::string& text, bool wide_size,
                            std::int32_t size_code, std::int32_t bytes_code);

// The table metadata stream ends right after the two page-index roots: bytes
// left over mean the definitions were not read as they were written
// (kMetadataMalformed).
void RequireStreamEnd(platform::TStream& stream);

// A count that opens a list; negative raises kMetadataMalformed.
std::int32_t ReadCount(platform::TStream& stream, std::int32_t code, const char* what);

}  // namespace mvr::metadata_io
