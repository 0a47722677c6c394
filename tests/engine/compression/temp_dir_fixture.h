// A fixture that points TMPDIR at a fresh empty directory for one test and
// removes it afterwards, so tests can check that no temporary file is left.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace mvr::testing {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    std::string name_template = (std::filesystem::temp_directory_path() / "mvr-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name_template.data()), nullptr);
    dir_ = name_template;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(dir_);
  }

  std::size_t FilesInDir() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++count;
    return count;
  }

  std::filesystem::path dir_;
  std::optional<std::string> old_tmpdir_;
};

}  // namespace mvr::testing
