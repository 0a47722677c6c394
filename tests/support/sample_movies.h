// Locates the real sample movies that sit beside the repository (shared/swf),
// for tests that play or parse them. A test that needs them starts with
// MVR_REQUIRE_SAMPLE_MOVIES("a.swf", ...): without them it is skipped with a
// message naming the missing file, or fails when MVR_SAMPLE_MOVIES_REQUIRED=1
// (CI, where the samples must be there).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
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

// "sample movie missing: PATH (...)" for the first of `names` that is not a
// file in the sample folder; empty when all are there.
inline std::string MissingSampleMovie(std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    std::filesystem::path path = SampleMovieDir() / name;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      return "sample movie missing: " + path.string() + " (set MVR_SAMPLE_MOVIES to the sample folder)";
    }
  }
  return {};
}

inline bool SampleMoviesRequired() {
  const char* required = std::getenv("MVR_SAMPLE_MOVIES_REQUIRED");
  return required != nullptr && std::string_view(required) == "1";
}

inline std::vector<std::uint8_t> ReadSampleMovie(const std::string& name) {
  std::ifstream in(SampleMovieDir() / name, std::ios::binary);
  if (!in) throw std::runtime_error("sample movie missing: " + (SampleMovieDir() / name).string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support

// In a test body or SetUp: skips (or, when required, fails) the test unless
// every named sample movie is there.
#define MVR_REQUIRE_SAMPLE_MOVIES(...)                                                  \
  if (std::string mvr_missing_sample = test_support::MissingSampleMovie({__VA_ARGS__}); \
      mvr_missing_sample.empty()) {                                                     \
  } else if (test_support::SampleMoviesRequired())                                      \
    FAIL() << mvr_missing_sample;                                                       \
  else                                                                                  \
    GTEST_SKIP() << mvr_missing_sample
