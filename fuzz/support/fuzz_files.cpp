/*
 * Puts the seed password in the environment and handles scratch files; a failed write aborts, so
 * no target continues with a partial file.
 */
#include "fuzz/support/fuzz_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace mvr_fuzz {

void ExportSeedPassword() { setenv(kPasswordVariable, kSeedPassword, 1); }

std::string ScratchPath(const std::string& tag, const std::string& suffix) {
  return "/tmp/mvr_" + tag + "_" + std::to_string(getpid()) + suffix;
}

void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  // Buffered bytes may reach the disk only at close, so a write error can first show here.
  if (std::fclose(file) != 0) abort();
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void RemoveScratch(const std::string& path) {
  for (const char* suffix : {"", ".tmp", ".bak", ".old"}) unlink((path + suffix).c_str());
}

}  // namespace mvr_fuzz
