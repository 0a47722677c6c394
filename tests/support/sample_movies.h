// Locates the real sample movies that sit beside the repository (shared/swf),
// for tests that play or parse them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

// The folder of the sample movies: $MVR_SAMPLE_MOVIES when set, else shared/swf
// beside the source tree (or beside its parent, for a worktree one level down).
inline std::filesystem::path SampleMovieDir() {
  if (const char* dir = std::getenv("MVR_SAMPLE_MOVIES")) return dir;
  std::filesystem::path source(MVR_SOURCE_DIR);
  for (const auto& candidate : {source / ".." / "shared" / "swf", source / ".." / ".." / "shared" / "swf"}) {
    if (std::filesystem::is_directory(candidate)) return std::filesystem::weakly_canonical(candidate);
  }
  return source / ".." / "shared" / "swf";
}

inline std::vector<std::uint8_t> ReadSampleMovie(const std::string& name) {
  std::ifstream in(SampleMovieDir() / name, std::ios::binary);
  if (!in) throw std::runtime_error("sample movie missing: " + (SampleMovieDir() / name).string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
