// Where the movie control's page and player files are: player.html, player.js
// and ruffle/ruffle.js in one folder. Looked up relative to the running
// program: share/project2/player beside its folder (the installed layout,
// which the build tree mirrors: build/bin and build/share), then the folder
// the package installs them to. $PROJECT2_PLAYER_DIR, when set, is the only
// place looked in.
#pragma once

#include <filesystem>
#include <vector>

namespace moviehost {

struct TPlayerDirSearch {
  std::filesystem::path dir;  // the first folder holding the files, else the first looked in
  std::vector<std::filesystem::path> looked_in;  // in the order searched
  bool found = false;
};

// The search for a program at `executable`, with the $PROJECT2_PLAYER_DIR
// value `override_dir` (nullptr when unset) and the package's `installed_dir`.
TPlayerDirSearch FindPlayerDir(const std::filesystem::path& executable, const char* override_dir,
                               const std::filesystem::path& installed_dir);

// The search for this process.
TPlayerDirSearch FindDefaultPlayerDir();

// Raises platform::Exception naming every folder looked in when the files were not found.
void RequirePlayerFiles(const TPlayerDirSearch& search);

}  // namespace moviehost
