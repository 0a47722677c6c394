/*
 * Checks where the player's files are searched for and what is reported when they are missing.
 * FindPlayerDir tries a folder derived from the program's path and then the installed one, unless
 * an override names a single place. It returns its result without raising an error;
 * RequirePlayerFiles turns a failed search into an exception. The tests build small folder trees
 * under a temporary root.
 */
#include "moviehost/player_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/exception.h"

namespace moviehost {
namespace {

namespace fs = std::filesystem;

// A scratch tree: a program's folder layouts and an installed data folder.
class PlayerFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("p2player-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The three files the control serves first; `complete` false leaves out ruffle.js.
  fs::path MakePlayerDir(const fs::path& dir, bool complete = true) {
    fs::create_directories(dir / "ruffle");
    std::ofstream(dir / "player.html") << "<html></html>";
    std::ofstream(dir / "player.js") << "";
    if (complete) std::ofstream(dir / "ruffle" / "ruffle.js") << "";
    return dir;
  }

  fs::path root_;
};

TEST_F(PlayerFilesTest, FindsThePlayerBesideTheProgramThenInTheInstalledFolder) {
  // The program's folder goes up one level before share is added: prefix/bin/Project2 leads to
  // prefix/share/project2/player.
  const fs::path prefix_player = root_ / "prefix" / "share" / "project2" / "player";
  const fs::path installed = root_ / "usr" / "share" / "project2" / "player";
  struct Case {
    const char* name;
    fs::path executable;
    bool beside_complete;  // share/project2/player beside the program's folder
    bool installed_there;
    fs::path expected;
  };
  const Case cases[] = {
      {"installed layout or build tree", root_ / "prefix" / "bin" / "Project2", true, true, prefix_player},
      {"copied beside the course", root_ / "course" / "Project2", false, true, installed},
      {"incomplete beside the program", root_ / "prefix" / "bin" / "Project2", false, true, installed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, ruffle.js from the first case would remain and make the incomplete folder of
    // the third case complete.
    fs::remove_all(root_);
    MakePlayerDir(prefix_player, c.beside_complete);
    if (c.installed_there) MakePlayerDir(installed);
    TPlayerDirSearch search = FindPlayerDir(c.executable, nullptr, installed);
    EXPECT_TRUE(search.found);
    EXPECT_EQ(search.dir, c.expected);
    EXPECT_NO_THROW(RequirePlayerFiles(search));
  }
}

TEST_F(PlayerFilesTest, MissingFilesAreReportedWithEveryFolderLookedIn) {
  const fs::path installed = root_ / "usr" / "share" / "project2" / "player";
  MakePlayerDir(installed, false);
  TPlayerDirSearch search = FindPlayerDir(root_ / "course" / "Project2", nullptr, installed);
  EXPECT_FALSE(search.found);
  // When nothing is found, the result still names the first folder tried, the one beside the
  // program.
  EXPECT_EQ(search.dir, root_ / "share" / "project2" / "player");
  try {
    RequirePlayerFiles(search);
    ADD_FAILURE() << "no error";
  } catch (const platform::Exception& e) {
    // Both folders are listed in search order, including the installed one, which exists but lacks
    // a file.
    EXPECT_EQ(e.Message(),
              "The movie player's files (player.html, player.js, ruffle/ruffle.js) are missing; looked in '" +
                  (root_ / "share" / "project2" / "player").string() + "', '" + installed.string() + "'");
  }
}

TEST_F(PlayerFilesTest, OverrideFolderIsTheOnlyPlaceLookedIn) {
  const fs::path installed = MakePlayerDir(root_ / "usr" / "share" / "project2" / "player");
  // This folder is not created, while the installed one is complete. Finding nothing therefore
  // proves that an override rules out any fallback.
  const std::string override_dir = (root_ / "elsewhere").string();
  TPlayerDirSearch search = FindPlayerDir(root_ / "bin" / "Project2", override_dir.c_str(), installed);
  EXPECT_FALSE(search.found);
  ASSERT_EQ(search.looked_in.size(), 1u);
  EXPECT_EQ(search.dir, fs::path(override_dir));
}

}  // namespace
}  // namespace moviehost
