/*
 * Finds the folder that holds all the player's files and records where it looked. FindPlayerDir
 * builds the list of candidates and stops at the first complete one. A failed search is only noted
 * in the result, and RequirePlayerFiles turns it into an exception.
 */
#include "moviehost/player_files.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/exception.h"

#ifndef MVR_INSTALLED_PLAYER_DIR
#define MVR_INSTALLED_PLAYER_DIR "/usr/local/share/project2/player"
#endif

namespace moviehost {
namespace {

bool HoldsPlayerFiles(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const char* name : {"player.html", "player.js", "ruffle/ruffle.js"}) {
    // The error_code overload makes an unreadable folder count as one without the files instead of
    // throwing.
    if (!std::filesystem::is_regular_file(dir / name, ec)) return false;
  }
  return true;
}

std::filesystem::path RunningProgram() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::filesystem::current_path() / "Project2";
  // readlink adds no terminating zero, so the string is built from the returned length.
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

TPlayerDirSearch FindPlayerDir(const std::filesystem::path& executable, const char* override_dir,
                               const std::filesystem::path& installed_dir) {
  TPlayerDirSearch search;
  if (override_dir != nullptr) {
    search.looked_in.emplace_back(override_dir);
  } else {
    search.looked_in.push_back(executable.parent_path().parent_path() / "share" / "project2" / "player");
    // For a program in /usr/local/bin both routes can lead to one folder; the comparison keeps it
    // from being searched and named in the message twice.
    if (installed_dir != search.looked_in.front()) search.looked_in.push_back(installed_dir);
  }
  // Stands when no candidate is complete.
  search.dir = search.looked_in.front();
  for (const auto& dir : search.looked_in) {
    if (HoldsPlayerFiles(dir)) {
      search.dir = dir;
      search.found = true;
      break;
    }
  }
  return search;
}

TPlayerDirSearch FindDefaultPlayerDir() {
  return FindPlayerDir(RunningProgram(), std::getenv("PROJECT2_PLAYER_DIR"), MVR_INSTALLED_PLAYER_DIR);
}

void RequirePlayerFiles(const TPlayerDirSearch& search) {
  if (search.found) return;
  std::string places;
  for (const auto& dir : search.looked_in) {
    if (!places.empty()) places += ", ";
    places += '\'';
    places += dir.string();
    places += '\'';
  }
  // The error box and the trace escape the text they show.
  throw platform::Exception(
      "The movie player's files (player.html, player.js, ruffle/ruffle.js) are missing; looked in " + places);
}

}  // namespace moviehost
