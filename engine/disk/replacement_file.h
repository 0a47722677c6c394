// ReplacementFile: a file written beside its target and put in the target's
// place in one step when it is complete, so that the target is either the
// old file or the whole new one.
//
// The content lives in an unnamed file (O_TMPFILE) in the target's folder:
// a process that is killed, even by SIGKILL, leaves nothing behind. Where
// the file system cannot make unnamed files, it lives under a unique name
// that the SIGINT, SIGTERM and SIGHUP handlers remove (interrupt_cleanup.h).
// Commit flushes the content to disk and links it in: straight under the
// target's name when there is no target, else under a unique name that is
// then renamed over the target. An existing target that is not a regular
// file (a directory, a symbolic link, a device, a FIFO) is refused and
// never replaced. Only files this object made are ever removed.
//
// One owner, not thread-safe. Raises EMVRException: 30958 (target is not a
// regular file), 30959 (target is an input), 30960 (a system call failed),
// 30961 (a temporary name cannot be registered for the interrupt handlers).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "engine/disk/interrupt_cleanup.h"

namespace mvr {

class ReplacementFile {
 public:
  struct Options {
    // Permission bits of the new file, before the umask.
    mode_t mode = 0600;
    // False makes the named temporary even where unnamed files work (tests).
    bool unnamed = true;
  };

  // Refuses a target that exists and is not a regular file (30958), then
  // makes the empty content file in the target's folder (30960).
  ReplacementFile(const std::string& target, const Options& options);
  // Without Commit: closes the content file and removes its name, if any.
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Raises 30958 when `target` exists and is not a regular file; returns
  // whether it exists.
  static bool RequireReplaceable(const std::string& target);

  // Raises 30959 when the target exists and is `input` (same device and
  // inode, whatever the names); `name` is the input's name for the message.
  void RefuseInput(const struct stat& input, const std::string& name) const;
  // The same for the file `input` names (followed through links); an input
  // that cannot be looked at is left to its reader.
  void RefuseInput(const std::string& input) const;

  // A name the content file can be opened by until Commit (for code that
  // opens files by name): "/proc/self/fd/N" or the temporary name.
  const std::string& ContentPath() const noexcept { return content_path_; }
  bool Unnamed() const noexcept { return temporary_name_.empty(); }
  int Descriptor() const noexcept { return fd_; }

  // Appends to the content file; raises 30960.
  void Write(const void* data, std::size_t size);
  // Flushes and links the content in place of the target; raises 30958 when
  // the target has meanwhile become something other than a regular file,
  // 30960. Whatever still has the content open by name must be closed.
  void Commit();

 private:
  bool OpenUnnamed(mode_t mode);
  void OpenNamed(mode_t mode);
  void LinkUnnamed();
  void RenameOver(const std::string& from);
  [[noreturn]] void Fail(const char* what, const std::string& file, int error) const;

  std::string target_;
  std::string folder_;
  std::string base_name_;
  std::string content_path_;
  std::string temporary_name_;
  std::unique_ptr<TemporaryNameGuard> temporary_guard_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace mvr
