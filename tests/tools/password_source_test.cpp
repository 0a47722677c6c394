#include "tools/mvrdb/password_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mvrdb {
namespace {

// A scratch directory for password files and a clean test variable.
class PasswordSourceTest : public ::testing::Test {
 protected:
  static constexpr const char* kVar = "MVRDB_TEST_PASSWORD";

  void SetUp() override {
    std::string name_template = (std::filesystem::temp_directory_path() / "mvrdb-pw-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name_template.data()), nullptr);
    dir_ = name_template;
    ::unsetenv(kVar);
  }
  void TearDown() override {
    ::unsetenv(kVar);
    std::filesystem::remove_all(dir_);
  }

  std::string MakeFile(const std::string& contents, mode_t mode) {
    std::string path = (dir_ / "password").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    ::chmod(path.c_str(), mode);
    return path;
  }

  std::string Read(const std::vector<std::string>& args) {
    ArgParser parser(PasswordOptions(), {});
    parser.Parse(args);
    std::istringstream in;
    std::ostringstream out, err;
    CommandIo io{in, out, err, false};
    return ReadPassword(parser, io);
  }

  std::string ErrorOf(const std::vector<std::string>& args) {
    try {
      Read(args);
    } catch (const UsageError& e) {
      return std::string("usage: ") + e.what();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no error";
  }

  std::filesystem::path dir_;
};

TEST_F(PasswordSourceTest, FromAnEnvironmentVariable) {
  ::setenv(kVar, "s3cret \xE4\xFF", 1);
  EXPECT_EQ(Read({"--password-env", kVar}), "s3cret \xE4\xFF");
  ::setenv(kVar, "", 1);
  EXPECT_EQ(Read({"--password-env", kVar}), "") << "a set but empty variable is an empty password";
}

TEST_F(PasswordSourceTest, UnsetVariableIsAnError) {
  EXPECT_EQ(ErrorOf({"--password-env", kVar}), std::string("Environment variable ") + kVar + " is not set");
}

TEST_F(PasswordSourceTest, FileContentsWithOneTrailingNewlineDropped) {
  struct Case {
    std::string contents;
    std::string expected;
  };
  const Case cases[] = {
      {"abc\n", "abc"},
      {"abc", "abc"},
      {"abc\n\n", "abc\n"},
      {"a b\r\n", "a b\r"},
      {"\n", ""},
      {"", ""},
      {std::string("\x80\xC3\xA9\xFF\0x", 6), std::string("\x80\xC3\xA9\xFF\0x", 6)},
  };
  for (const auto& c : cases) {
    const std::string path = MakeFile(c.contents, 0600);
    EXPECT_EQ(Read({"--password-file", path}), c.expected);
    EXPECT_EQ(Read({"--password-file=" + path}), c.expected);
  }
}

TEST_F(PasswordSourceTest, FilesOthersCanReachAreRefused) {
  for (mode_t mode : {0644, 0640, 0604, 0602, 0620}) {
    const std::string path = MakeFile("pw\n", mode);
    EXPECT_EQ(ErrorOf({"--password-file", path}),
              "Password file '" + path +
                  "' must be a regular file owned by you that others can neither read nor write")
        << std::oct << mode;
  }
  const std::string path = MakeFile("pw\n", 0400);
  EXPECT_EQ(Read({"--password-file", path}), "pw");
}

TEST_F(PasswordSourceTest, LinksFifosAndMissingFilesAreRefused) {
  const std::string target = MakeFile("pw", 0600);
  const std::string link = (dir_ / "link").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(ErrorOf({"--password-file", link}).rfind("Cannot open password file '" + link + "'", 0), 0u);
  const std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(ErrorOf({"--password-file", fifo}).find("must be a regular file"), std::string::npos);
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(ErrorOf({"--password-file", missing}),
            "Cannot open password file '" + missing + "': No such file or directory");
}

TEST_F(PasswordSourceTest, WithoutOptionsOrTerminalThePasswordIsEmpty) { EXPECT_EQ(Read({}), ""); }

TEST_F(PasswordSourceTest, BothSourcesAtOnceAreAUsageError) {
  ::setenv(kVar, "x", 1);
  EXPECT_EQ(ErrorOf({"--password-env", kVar, "--password-file", MakeFile("y", 0600)}),
            "usage: give only one of --password-env and --password-file");
}

}  // namespace
}  // namespace mvrdb
