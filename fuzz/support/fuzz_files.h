// What the database fuzz targets share: the seed password, the environment
// variable the mvrdb commands read it from, and scratch files of the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvr_fuzz {

inline constexpr const char* kSeedPassword = "fuzz-password";
inline constexpr const char* kPasswordVariable = "MVR_FUZZ_PASSWORD";

// Sets kPasswordVariable to kSeedPassword.
void ExportSeedPassword();
// /tmp/mvr_<tag>_<pid><suffix>: one per target process and purpose.
std::string ScratchPath(const std::string& tag, const std::string& suffix = ".mvr");
void WriteFileBytes(const std::string& path, const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
// Removes the file and the names the engine puts beside it.
void RemoveScratch(const std::string& path);

}  // namespace mvr_fuzz
