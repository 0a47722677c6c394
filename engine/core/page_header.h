// The 40-byte header at the start of every page, always stored in plain.
//
// | Offset | Width   | Field         | Meaning                                          |
// |--------|---------|---------------|--------------------------------------------------|
// | 0      | 4 bytes | PageSignature | "MVRP", written on initialisation, never checked |
// | 4      | int32   | PageVersion   | change counter (wraps before 0x7FFFFFFD)         |
// | 8      | uint16  | PageType      | page_types.h                                     |
// | 10     | int32   | NextPageNo    | next page of a chain, -1 when none               |
// | 14     | uint32  | PageCrc       | CRC of the plain data area (encrypted files)     |
// | 18     | 2 bytes | reserved      | 0                                                |
// | 20     | uint8   | PageCipherId  | cipher the data area was encrypted with          |
// | 21     | uint8   | reserved      | 0                                                |
// | 22     | int32   | OwnerTableID  | owning table on record pages, else -1            |
// | 26     | int32   | reserved      | -1                                               |
// | 30     | int16   | reserved      | 0                                                |
// | 32     | 8 bytes | reserved      | 0                                                |
//
// Callers pass a buffer of at least kPageHeaderSize bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/common/byte_order.h"

namespace mvr::page_header {

inline constexpr std::uint16_t kPageHeaderSize = 40;
inline constexpr std::size_t kVersionOffset = 4;
inline constexpr std::size_t kTypeOffset = 8;
inline constexpr std::size_t kNextPageOffset = 10;
inline constexpr std::size_t kCrcOffset = 14;
inline constexpr std::size_t kCipherIdOffset = 20;
inline constexpr std::size_t kOwnerTableOffset = 22;

// Version of a page freed on disk, or of a buffer whose read failed.
inline constexpr std::int32_t kFreedVersion = 0x7FFFFFFF;
// Incrementing this value wraps to 0, so written pages hold 0..0x7FFFFFFC.
inline constexpr std::int32_t kVersionWrap = 0x7FFFFFFD;

// Writes the initial header of a fresh (zero-filled) page buffer.
inline void Initialize(std::uint8_t* header) {
  std::memset(header, 0, kPageHeaderSize);
  std::memcpy(header, "MVRP", 4);
  StoreLE<std::int32_t>(header + kNextPageOffset, -1);
  StoreLE<std::int32_t>(header + kOwnerTableOffset, -1);
  StoreLE<std::int32_t>(header + 26, -1);
}

inline std::int32_t Version(const std::uint8_t* h) { return LoadLE<std::int32_t>(h + kVersionOffset); }
inline void SetVersion(std::uint8_t* h, std::int32_t v) { StoreLE<std::int32_t>(h + kVersionOffset, v); }
inline std::uint16_t Type(const std::uint8_t* h) { return LoadLE<std::uint16_t>(h + kTypeOffset); }
inline void SetType(std::uint8_t* h, std::uint16_t t) { StoreLE<std::uint16_t>(h + kTypeOffset, t); }
inline std::int32_t NextPageNo(const std::uint8_t* h) { return LoadLE<std::int32_t>(h + kNextPageOffset); }
inline void SetNextPageNo(std::uint8_t* h, std::int32_t n) { StoreLE<std::int32_t>(h + kNextPageOffset, n); }
inline std::uint32_t Crc(const std::uint8_t* h) { return LoadLE<std::uint32_t>(h + kCrcOffset); }
inline void SetCrc(std::uint8_t* h, std::uint32_t c) { StoreLE<std::uint32_t>(h + kCrcOffset, c); }
inline std::uint8_t CipherId(const std::uint8_t* h) { return h[kCipherIdOffset]; }
inline void SetCipherId(std::uint8_t* h, std::uint8_t id) { h[kCipherIdOffset] = id; }
inline std::int32_t OwnerTableId(const std::uint8_t* h) {
  return LoadLE<std::int32_t>(h + kOwnerTableOffset);
}
inline void SetOwnerTableId(std::uint8_t* h, std::int32_t id) {
  StoreLE<std::int32_t>(h + kOwnerTableOffset, id);
}

// The version a write stores after `version`.
inline std::int32_t NextVersion(std::int32_t version) {
  return (version >= kVersionWrap - 1 || version < 0) ? 0 : version + 1;
}

}  // namespace mvr::page_header
