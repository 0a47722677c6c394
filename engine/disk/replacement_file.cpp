/*
 * Builds new content in a temporary file in the target's own folder and puts it under the target's
 * name only at Commit. The constructor prefers a file without a name and falls back to a random
 * one, which is registered so that an interrupt removes it. Writes go to the open descriptor;
 * Commit flushes them and then links or renames. An object destroyed without a successful Commit
 * discards its temporary, and a failure before the final link or rename leaves the target as it
 * was.
 */
#include "engine/disk/replacement_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

constexpr int kNameAttempts = 100;

// "." + the target's name + "." + 16 random hex digits: never a fixed name.
std::string UniqueName(const std::string& folder, const std::string& base_name) {
  static const char kDigits[] = "0123456789abcdef";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = device();
    // Each draw gives four digits from its low 16 bits, lowest first: bits ending in 1a2b append
    // "b2a1".
    for (int j = 0; j < 4; ++j, bits >>= 4) suffix += kDigits[bits & 15];
  }
  return folder + "/." + base_name + "." + suffix;
}

void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The rename is done; a folder that cannot be flushed leaves it to the kernel.
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

ReplacementFile::ReplacementFile(const std::string& target, const Options& options) : target_(target) {
  RequireReplaceable(target_);
  std::filesystem::path path(target_);
  // A bare name such as "data" has no parent path and gets ".", which keeps the temporary in the
  // same folder as the target; rename cannot cross file systems.
  folder_ = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  base_name_ = path.filename().string();
  if (base_name_.empty() || base_name_ == "." || base_name_ == "..") {
    throw EMVRException(project_errors::kTargetNotRegularFile,
                        "'%s' is not a regular file; it is not replaced", {target_});
  }
  if (!options.unnamed || !OpenUnnamed(options.mode)) OpenNamed(options.mode);
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  // An unnamed file disappears with its descriptor; a named one must be unlinked, and its slot is
  // released only after that.
  if (!temporary_name_.empty() && !committed_) {
    InterruptsBlocked blocked;
    ::unlink(temporary_name_.c_str());
    temporary_guard_.reset();
  }
}

// Uses lstat, so a symbolic link at the target is refused and not followed. Returns true for an
// existing regular file and false when lstat fails, which LinkUnnamed takes as leave to try a
// direct link.
bool ReplacementFile::RequireReplaceable(const std::string& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    throw EMVRException(project_errors::kTargetNotRegularFile,
                        "'%s' is not a regular file; it is not replaced", {target});
  }
  return true;
}

void ReplacementFile::RefuseInput(const struct stat& input, const std::string& name) const {
  struct stat info {};
  if (::lstat(target_.c_str(), &info) != 0) return;
  // Device and inode together identify a file, so another spelling of the path or a hard link to
  // the target is caught too.
  if (info.st_dev == input.st_dev && info.st_ino == input.st_ino) {
    throw EMVRException(project_errors::kTargetIsInput, "'%s' and '%s' are the same file", {target_, name});
  }
}

void ReplacementFile::RefuseInput(const std::string& input) const {
  struct stat info {};
  // Here stat follows links, so an input that is a symbolic link to the target is also refused. An
  // input that stat cannot reach is passed over.
  if (::stat(input.c_str(), &info) == 0) RefuseInput(info, input);
}

// False sends the constructor on to OpenNamed; errors other than missing support raise.
bool ReplacementFile::OpenUnnamed(mode_t mode) {
  int fd = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0) {
    // The file system (or the kernel) has no unnamed files: use a name.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    Fail("Cannot create a file in the folder of", target_, errno);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Without /proc the content has no name to be opened or linked by.
  if (::access(path.c_str(), F_OK) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  content_path_ = std::move(path);
  return true;
}

void ReplacementFile::OpenNamed(mode_t mode) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = UniqueName(folder_, base_name_);
    // Covers both creation and registration, and ends with each attempt, so signals are not held
    // off across retries.
    InterruptsBlocked blocked;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      // O_EXCL makes an existing name fail instead of opening a foreign file; another random name
      // is tried.
      if (errno == EEXIST) continue;
      Fail("Cannot create a file in the folder of", target_, errno);
    }
    try {
      temporary_guard_ = std::make_unique<TemporaryNameGuard>(name);
    } catch (...) {
      ::unlink(name.c_str());
      ::close(fd);
      throw;
    }
    fd_ = fd;
    temporary_name_ = name;
    content_path_ = name;
    return;
  }
  Fail("Cannot create a file in the folder of", target_, EEXIST);
}

void ReplacementFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // One write may take only part of the data: if 6 of 10 bytes are accepted, the loop goes on at
  // byte 6 with 4 left. A result of 0 is reported as a full disk, since errno is not set then.
  while (size > 0) {
    ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("Cannot write", target_, n < 0 ? errno : ENOSPC);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

void ReplacementFile::Commit() {
  if (committed_ || fd_ < 0) Fail("Cannot write", target_, EBADF);
  // Flushed before the content gets the target's name, so a crash cannot leave that name on data
  // that never reached the disk.
  if (::fsync(fd_) != 0) Fail("Cannot flush", target_, errno);
  if (Unnamed()) {
    LinkUnnamed();
  } else {
    InterruptsBlocked blocked;
    RenameOver(temporary_name_);
    // The temporary name is gone after the rename, so the destructor must no longer try to unlink
    // it.
    committed_ = true;
    temporary_guard_.reset();
  }
  committed_ = true;
  const int fd = std::exchange(fd_, -1);
  ::close(fd);  // flushed already; nothing of the content is lost here
  SyncFolder(folder_);
}

// linkat never replaces an existing name. A free target is therefore linked directly, while an
// existing one needs a link under a temporary name that is then renamed over it.
void ReplacementFile::LinkUnnamed() {
  if (!RequireReplaceable(target_)) {
    if (::linkat(AT_FDCWD, content_path_.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
    if (errno != EEXIST) Fail("Cannot link the new file as", target_, errno);
    RequireReplaceable(target_);  // it appeared meanwhile: the same rules as for one there before
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = UniqueName(folder_, base_name_);
    std::unique_ptr<TemporaryNameGuard> guard;
    {
      InterruptsBlocked blocked;
      if (::linkat(AT_FDCWD, content_path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) continue;
        Fail("Cannot link the new file beside", target_, errno);
      }
      try {
        guard = std::make_unique<TemporaryNameGuard>(name);
      } catch (...) {
        ::unlink(name.c_str());
        throw;
      }
    }
    try {
      // The name stays registered during the rename: a signal before it removes the extra link,
      // and one after it finds nothing under that name.
      RenameOver(name);
    } catch (...) {
      InterruptsBlocked blocked;
      ::unlink(name.c_str());
      guard.reset();
      throw;
    }
    InterruptsBlocked blocked;
    guard.reset();
    return;
  }
  Fail("Cannot link the new file beside", target_, EEXIST);
}

void ReplacementFile::RenameOver(const std::string& from) {
  // Checked again just before the rename, which would otherwise replace a symbolic link or device
  // node that has appeared since the constructor looked.
  RequireReplaceable(target_);
  if (::rename(from.c_str(), target_.c_str()) != 0) Fail("Cannot rename the new file to", target_, errno);
}

void ReplacementFile::Fail(const char* what, const std::string& file, int error) const {
  throw EMVRException(project_errors::kReplacementFailed, "%s '%s': %s", {what, file, std::strerror(error)});
}

}  // namespace mvr
