// FileIdentity: which file a name denotes. Two names denote the same database
// file when they lead to the same device and inode; a name that does not
// exist (yet) is known by its absolute, normalised path instead. Names that
// differ only in letter case therefore stay different files, as they are on
// this platform.
#pragma once

#include <cstdint>
#include <string>

namespace mvr {

struct FileIdentity {
  bool HasInode = false;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::string Path;  // used when HasInode is false

  static FileIdentity Of(const std::string& file_name);
  bool operator==(const FileIdentity& other) const;
};

}  // namespace mvr
