// The header area that precedes the pages of a database file, at BaseOffset B.
// All integers little-endian; only PasswordCheck is ever encrypted.
//
// | Offset | Size | Area                                             |
// |--------|------|--------------------------------------------------|
// | 0      | 76   | main header (TMVRDatabaseHeader)                 |
// | 76     | 280  | encryption header (TMVRDatabaseCryptHeader)      |
// | 356    | 20   | lock area (int16 LockAreaSize, 18 reserved bytes) |
// | 376    | 4    | NextObjectID: int32, the last object ID handed out |
// | 380    | ...  | pages 0, 1, 2, ...                               |
//
// Main header:
// | Offset | Width    | Field           | Meaning                                   |
// |--------|----------|-----------------|-------------------------------------------|
// | 0      | 16 bytes | Signature       | "MOLVENARDATABASE", no terminator         |
// | 16     | int16    | MainHeaderSize  | 76                                        |
// | 18     | float64  | Version         | 6.02 when written                         |
// | 26     | uint16   | PageSize        | whole page, 40-byte header included       |
// | 28     | uint16   | ExtentPageCount | pages per extent of the free-space maps   |
// | 30     | int32    | TotalPageCount  | pages in the file                         |
// | 34     | int32    | LastUsedPageNo  | highest page in use, -1 when none         |
// | 38     | int32    | CommitCount     | +1 per commit written                     |
// | 42     | uint8    | State           | 2 consistent, 1 a commit is being written |
// | 43     | uint8    | Encrypted       | 0 plain, otherwise (255) encrypted        |
// | 44     | 32 bytes | reserved        | kept as read                              |
//
// Encryption header:
// | Offset | Width     | Field            | Meaning                                |
// |--------|-----------|------------------|----------------------------------------|
// | 0      | int16     | CryptHeaderSize  | 280                                    |
// | 2      | uint8     | CipherId         | cipher of the password check and pages |
// | 3      | 1 byte    | reserved         |                                        |
// | 4      | 256 bytes | PasswordCheck    | random bytes, encrypted in place       |
// | 260    | uint32    | PasswordCheckCrc | CRC of the 256 bytes before encryption |
// | 264    | 16 bytes  | reserved         |                                        |
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace mvr {

inline constexpr std::string_view kDatabaseSignature = "MOLVENARDATABASE";
inline constexpr std::int16_t kMainHeaderSize = 76;
inline constexpr std::int16_t kCryptHeaderSize = 280;
inline constexpr std::int16_t kLockAreaSize = 20;
inline constexpr std::size_t kMainHeaderSizeOffset = 16;
inline constexpr double kDatabaseVersion = 6.02;
// Files below this version need repair or conversion.
inline constexpr double kMinimumCurrentVersion = 2.99;
inline constexpr std::uint8_t kStateConsistent = 2;
inline constexpr std::uint8_t kStateCommitting = 1;
inline constexpr std::size_t kPasswordCheckSize = 256;
// Lock bytes, relative to the lock area, and of the object-ID counter.
inline constexpr std::int64_t kTablesLockByteInLockArea = 3;
inline constexpr std::int64_t kDatabaseLockByteInLockArea = 4;

struct TMVRDatabaseHeader {
  std::array<char, 16> signature{};
  std::int16_t main_header_size = kMainHeaderSize;
  double version = kDatabaseVersion;
  std::uint16_t page_size = 0;
  std::uint16_t extent_page_count = 0;
  std::int32_t total_page_count = 0;
  std::int32_t last_used_page_no = -1;
  std::int32_t commit_count = 0;
  std::uint8_t state = kStateConsistent;
  std::uint8_t encrypted = 0;
  std::array<std::uint8_t, 32> reserved{};

  // The defaults before a file is created or read.
  static TMVRDatabaseHeader Default();
  static TMVRDatabaseHeader Parse(const std::uint8_t* bytes);  // 76 bytes
  void Serialize(std::uint8_t* bytes) const;                   // 76 bytes
  bool HasSignature() const;
  std::string SignatureText() const { return std::string(signature.data(), signature.size()); }
};

struct TMVRDatabaseCryptHeader {
  std::int16_t crypt_header_size = kCryptHeaderSize;
  std::uint8_t cipher_id = 0;
  std::array<std::uint8_t, kPasswordCheckSize> password_check{};
  std::uint32_t password_check_crc = 0;

  static TMVRDatabaseCryptHeader Parse(const std::uint8_t* bytes);  // 280 bytes
  void Serialize(std::uint8_t* bytes) const;                        // 280 bytes
};

// Password text and cipher id; an empty text means not encrypted. The text is
// wiped when the record is destroyed.
struct TMVRPassword {
  std::string text;
  std::uint8_t cipher_id = 0;

  TMVRPassword() = default;
  TMVRPassword(std::string password_text, std::uint8_t cipher)
      : text(std::move(password_text)), cipher_id(cipher) {}
  TMVRPassword(const TMVRPassword&) = default;
  TMVRPassword& operator=(const TMVRPassword&) = default;
  ~TMVRPassword();
};

}  // namespace mvr
