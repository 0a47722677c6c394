// Helpers of the disk storage tests: a scratch directory removed at the end,
// raw file edits, and the native code of a failing call.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"

namespace mvr::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvr_disk_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes of a file at `offset`.
inline void Patch(const std::string& path, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
  std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
  io.seekp(offset);
  io.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
void PatchValue(const std::string& path, std::int64_t offset, T value) {
  std::vector<std::uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  Patch(path, offset, bytes);
}

// Byte positions in a file made with the default header area (BaseOffset 0),
// for tests that damage a file from outside.
inline constexpr std::int64_t kFirstPageOffset = 380;
inline constexpr std::int64_t kTotalPageCountOffset = 30;
inline constexpr std::int64_t kLastUsedPageNoOffset = 34;

inline std::int64_t PageOffset(std::int32_t page_no, std::int32_t page_size) {
  return kFirstPageOffset + std::int64_t{page_no} * page_size;
}

template <typename F>
std::int32_t NativeCodeOf(F&& f) {
  try {
    f();
  } catch (const EMVRException& e) {
    return e.NativeError();
  }
  return 0;
}

}  // namespace mvr::testing
