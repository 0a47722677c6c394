/*
 * Gives a file name an identity that can be compared, taken from the file system when the file can
 * be queried and from the path text otherwise.
 */
#include "engine/local/file_identity.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace mvr {

FileIdentity FileIdentity::Of(const std::string& file_name) {
  FileIdentity identity;
  struct stat info {};
  // stat follows symbolic links, so a link and its target get the same identity.
  if (!file_name.empty() && ::stat(file_name.c_str(), &info) == 0) {
    identity.HasInode = true;
    identity.Device = static_cast<std::uint64_t>(info.st_dev);
    identity.Inode = static_cast<std::uint64_t>(info.st_ino);
    return identity;
  }
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(file_name, error);
  identity.Path = error ? file_name : absolute.lexically_normal().string();
  return identity;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
  // An identity taken before the file was created never equals one taken afterwards.
  if (HasInode != other.HasInode) return false;
  if (HasInode) return Device == other.Device && Inode == other.Inode;
  return Path == other.Path;
}

}  // namespace mvr
