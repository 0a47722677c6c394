/*
 * Picks the content password from one of two sources and records in a note what happened. A given
 * environment value ends the search before the disk is touched; otherwise the settings file is
 * opened, vetted through its descriptor, read into memory and scanned line by line. A refused file
 * does not throw: the password stays empty and the note gives the reason.
 */
#include "shell/deployment_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/secret_environment.h"

namespace shell {
namespace {

constexpr std::string_view kKey = "ContentPassword=";
constexpr off_t kMaxSettingsSize = 64 * 1024;

// Opens without following a link and checks the open file itself, so the
// check and the read are about the same file.
std::string ReadOwnerOnlyFile(const std::filesystem::path& path, std::string& note) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so a linked
  // file gets the same note as an absent one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    note = "no settings file " + path.string();
    return {};
  }
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    note = "settings file " + path.string() + " is not a regular file; not used";
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 || info.st_uid != ::geteuid()) {
    note = "settings file " + path.string() + " may be read or written by others; not used";
  } else if (info.st_size > kMaxSettingsSize) {
    note = "settings file " + path.string() + " is too large; not used";
  } else {
    text.resize(static_cast<std::size_t>(info.st_size));
    ssize_t n = ::read(fd, text.data(), text.size());
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    note = "password from settings file " + path.string();
  }
  ::close(fd);
  return text;
}

}  // namespace

ContentPasswordSetting ReadContentPassword(const std::filesystem::path& content_dir,
                                           const char* environment_value) {
  ContentPasswordSetting setting;
  // A variable that is set but empty still counts: the file is then not consulted.
  if (environment_value != nullptr) {
    setting.password = environment_value;
    setting.note = std::string("password from ") + kPasswordVariable;
    return setting;
  }
  std::string text = ReadOwnerOnlyFile(content_dir / kSettingsFile, setting.note);
  std::string_view rest = text;
  bool found = false;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kKey.size()) == kKey) {
      // Nothing is trimmed and the loop goes on: "ContentPassword= x" gives " x", and the last of
      // several such lines wins.
      setting.password = std::string(line.substr(kKey.size()));
      found = true;
    }
  }
  if (!text.empty() && !found) setting.note = "settings file has no ContentPassword line";
  // The password is its own copy and survives the wipe; `rest` views this text and must not be
  // used afterwards.
  platform::WipeString(text);
  return setting;
}

}  // namespace shell
