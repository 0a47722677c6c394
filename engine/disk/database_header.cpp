/*
 * Converts the two header records of a database file between structs and their fixed little-endian
 * byte images, field by field at explicit offsets, so struct padding plays no part in the file
 * format. Parse and Serialize of a type must keep the same offsets. Parse accepts whatever bytes
 * it is given; HasSignature is the separate test of whether they belong to a database.
 */
#include "engine/disk/database_header.h"

#include <algorithm>
#include <cstring>

#include "engine/common/byte_order.h"

namespace mvr {

TMVRDatabaseHeader TMVRDatabaseHeader::Default() {
  TMVRDatabaseHeader header;
  std::copy(kDatabaseSignature.begin(), kDatabaseSignature.end(), header.signature.begin());
  return header;
}

TMVRDatabaseHeader TMVRDatabaseHeader::Parse(const std::uint8_t* b) {
  TMVRDatabaseHeader h;
  std::memcpy(h.signature.data(), b, 16);
  h.main_header_size = LoadLE<std::int16_t>(b + 16);
  // Bytes 18 to 25: the image is packed, so the double sits where an aligned struct would not put
  // it.
  h.version = LoadLE<double>(b + 18);
  h.page_size = LoadLE<std::uint16_t>(b + 26);
  h.extent_page_count = LoadLE<std::uint16_t>(b + 28);
  h.total_page_count = LoadLE<std::int32_t>(b + 30);
  h.last_used_page_no = LoadLE<std::int32_t>(b + 34);
  h.commit_count = LoadLE<std::int32_t>(b + 38);
  h.state = b[42];
  h.encrypted = b[43];
  std::memcpy(h.reserved.data(), b + 44, 32);
  return h;
}

void TMVRDatabaseHeader::Serialize(std::uint8_t* b) const {
  std::memcpy(b, signature.data(), 16);
  StoreLE(b + 16, main_header_size);
  StoreLE(b + 18, version);
  StoreLE(b + 26, page_size);
  StoreLE(b + 28, extent_page_count);
  StoreLE(b + 30, total_page_count);
  StoreLE(b + 34, last_used_page_no);
  StoreLE(b + 38, commit_count);
  b[42] = state;
  b[43] = encrypted;
  std::memcpy(b + 44, reserved.data(), 32);
}

bool TMVRDatabaseHeader::HasSignature() const {
  return std::memcmp(signature.data(), kDatabaseSignature.data(), 16) == 0;
}

TMVRDatabaseCryptHeader TMVRDatabaseCryptHeader::Parse(const std::uint8_t* b) {
  TMVRDatabaseCryptHeader h;
  h.crypt_header_size = LoadLE<std::int16_t>(b);
  h.cipher_id = b[2];
  std::memcpy(h.password_check.data(), b + 4, kPasswordCheckSize);
  h.password_check_crc = LoadLE<std::uint32_t>(b + 260);
  return h;
}

void TMVRDatabaseCryptHeader::Serialize(std::uint8_t* b) const {
  // Byte 3 and bytes 264 to 279 have no field in the struct and go out as zero.
  std::memset(b, 0, kCryptHeaderSize);
  StoreLE(b, crypt_header_size);
  b[2] = cipher_id;
  std::memcpy(b + 4, password_check.data(), kPasswordCheckSize);
  StoreLE(b + 260, password_check_crc);
}

TMVRPassword::~TMVRPassword() {
  // Writing through volatile keeps the compiler from dropping these stores to a string about to be
  // destroyed.
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
}

}  // namespace mvr
