/*
 * Reads the content password with ReadContentPassword from an environment value or from a settings
 * file in a temporary directory. The tests fix which source wins, which files are turned down, and
 * that the note returned with the password does not reveal it.
 */
#include "shell/deployment_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace shell {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("p2settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& text, mode_t mode) {
    auto path = dir_ / kSettingsFile;
    // The temporary stream closes at the end of this statement; chmod then sets the exact mode,
    // whatever the umask left.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  std::filesystem::path dir_;
};

TEST_F(SettingsTest, EnvironmentWinsOverTheFile) {
  Write("ContentPassword=fromfile\n", 0600);
  ContentPasswordSetting s = ReadContentPassword(dir_, "fromenv");
  EXPECT_EQ(s.password, "fromenv");
  EXPECT_EQ(s.note.find("fromenv"), std::string::npos);
}

TEST_F(SettingsTest, OwnerOnlyFileIsRead) {
  // With CRLF line ends, the carriage return must not become part of the password.
  Write("# course\r\nOther=1\r\nContentPassword=abc123def4567\r\n", 0600);
  ContentPasswordSetting s = ReadContentPassword(dir_, nullptr);
  EXPECT_EQ(s.password, "abc123def4567");
  // Looks for a piece of the password, so a shortened copy in the note is found too.
  EXPECT_EQ(s.note.find("abc123"), std::string::npos);
}

TEST_F(SettingsTest, FileOthersMayReadOrWriteIsNotUsed) {
  // The modes grant reading or writing to the group or to others; one such right is enough for the
  // file to be passed over.
  for (mode_t mode : {0644, 0640, 0602, 0620}) {
    SCOPED_TRACE(mode);
    Write("ContentPassword=secret\n", mode);
    ContentPasswordSetting s = ReadContentPassword(dir_, nullptr);
    EXPECT_EQ(s.password, "");
    EXPECT_NE(s.note.find("not used"), std::string::npos);
    EXPECT_EQ(s.note.find("secret"), std::string::npos);
  }
}

TEST_F(SettingsTest, LinkIsNotFollowedAndMissingFileGivesEmptyPassword) {
  EXPECT_EQ(ReadContentPassword(dir_, nullptr).password, "");
  Write("ContentPassword=secret\n", 0600);
  // The real file keeps its content and mode 0600, so the link is the one reason left for the
  // empty password.
  std::filesystem::rename(dir_ / kSettingsFile, dir_ / "real.conf");
  std::filesystem::create_symlink(dir_ / "real.conf", dir_ / kSettingsFile);
  EXPECT_EQ(ReadContentPassword(dir_, nullptr).password, "");
}

}  // namespace
}  // namespace shell
