/*
 * Wraps one POSIX file descriptor as a stream: a constructor obtains the handle, the calls between
 * work on it, and the destructor closes it. The offset is not cached here; reads, writes and seeks
 * all move the kernel's file offset. Opening raises, and so does a refused resize, while transfers
 * signal trouble through a short count that the caller has to compare with what it asked for.
 * Named files go through OpenHandle, and unique temporary files through CreateTemporary, which
 * hands over a handle that is already open.
 */
#include "engine/compression/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

constexpr std::int32_t kCannotCreateFile = 10104;
constexpr std::int32_t kCannotOpenFile = 10105;
constexpr std::int32_t kAccessMask = 0x0003;

[[noreturn]] void RaiseCannotCreate(const std::string& file_name) {
  throw EMVRException(kCannotCreateFile, "Cannot create file. FileName = %s", {file_name});
}

int OpenHandle(const std::string& file_name, bool temporary, std::int32_t mode) {
  // The whole value is compared before masking, since 0xFFFF & 0x0003 is 3, which the switch below
  // rejects.
  if (mode == kFileModeCreate) {
    // A temporary file never follows a planted link and is readable by us only.
    int flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | (temporary ? O_NOFOLLOW : 0);
    int handle = ::open(file_name.c_str(), flags, temporary ? 0600 : 0666);
    if (handle < 0) RaiseCannotCreate(file_name);
    if (temporary) ::unlink(file_name.c_str());
    return handle;
  }
  // Only the low two bits choose the access: mode 0x0042 masks to 2 and opens read-write, while 3
  // gives -1 and raises 10105 without calling open.
  int access;
  switch (mode & kAccessMask) {
    case kFileModeOpenRead:
      access = O_RDONLY;
      break;
    case kFileModeOpenWrite:
      access = O_WRONLY;
      break;
    case kFileModeOpenReadWrite:
      access = O_RDWR;
      break;
    default:
      access = -1;
      break;
  }
  int handle = access < 0 ? -1 : ::open(file_name.c_str(), access | O_CLOEXEC);
  if (handle < 0) {
    throw EMVRException(kCannotOpenFile, "Cannot open file. FileName = %s, Mode = %d", {file_name, mode});
  }
  return handle;
}

}  // namespace

std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  if (directory != nullptr && directory[0] != '\0') return directory;
  return "/tmp";
}

// handle_ is declared before file_name_, so OpenHandle reads the name before it is moved from;
// swapping the members would open an empty name.
TMVRFileStream::TMVRFileStream(std::string file_name, bool temporary, std::int32_t mode)
    : handle_(OpenHandle(file_name, temporary, mode)),
      file_name_(std::move(file_name)),
      mode_(mode),
      temporary_(temporary) {}

TMVRFileStream::TMVRFileStream(AdoptTag, int handle, std::string file_name, bool temporary, std::int32_t mode)
    : handle_(handle), file_name_(std::move(file_name)), mode_(mode), temporary_(temporary) {}

TMVRFileStream::~TMVRFileStream() {
  if (handle_ >= 0) ::close(handle_);
}

std::unique_ptr<TMVRFileStream> TMVRFileStream::CreateTemporary(std::string_view prefix) {
  std::string name_template = TemporaryDirectory();
  // back() needs a non-empty string, which TemporaryDirectory guarantees by falling back to /tmp.
  if (name_template.back() != '/') name_template += '/';
  name_template += prefix;
  name_template += "XXXXXX";
  std::vector<char> name(name_template.begin(), name_template.end());
  name.push_back('\0');
  // mkostemp creates with O_EXCL and mode 0600 under a fresh unique name.
  int handle = ::mkostemp(name.data(), O_CLOEXEC);
  if (handle < 0) RaiseCannotCreate(name_template);
  std::string file_name(name.data());
  ::unlink(file_name.c_str());
  return std::unique_ptr<TMVRFileStream>(
      new TMVRFileStream(AdoptTag{}, handle, std::move(file_name), true, kFileModeCreate));
}

std::int64_t TMVRFileStream::GetSize() {
  struct stat status {};
  if (::fstat(handle_, &status) != 0) return 0;
  return status.st_size;
}

void TMVRFileStream::SetSize64(std::int64_t new_size) {
  if (new_size < 0) RaiseOutOfRange("file stream size");
  // ftruncate leaves the file offset alone, so it is compared afterwards: at position 80, a cut to
  // 50 bytes seeks to 50, while a cut to 90 keeps 80.
  const std::int64_t position = Position();
  if (::ftruncate(handle_, static_cast<off_t>(new_size)) != 0) {
    throw EMVRException(project_errors::kCannotResizeFile, "Cannot set the size of file %s to %d bytes: %s",
                        {file_name_, new_size, std::strerror(errno)});
  }
  if (position > new_size) ::lseek(handle_, static_cast<off_t>(new_size), SEEK_SET);
}

std::int32_t TMVRFileStream::Read(void* buffer, std::int32_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int32_t done = 0;
  read_error_ = 0;
  // One read may deliver less than asked, so the loop goes on until count is met, the file ends
  // (0) or an error comes; EINTR only retries. Bytes read before an error still count, so a caller
  // may get a positive result with read_error_ set.
  while (done < count) {
    ssize_t n = ::read(handle_, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error_ = errno;
    if (n <= 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int32_t TMVRFileStream::Write(const void* buffer, std::int32_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::int32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(handle_, bytes + done, static_cast<std::size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // Stopping on 0 as well as on an error keeps a write that makes no progress from looping
    // forever.
    if (n <= 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

std::int64_t TMVRFileStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  int whence = SEEK_SET;
  if (origin == platform::TSeekOrigin::soCurrent) whence = SEEK_CUR;
  if (origin == platform::TSeekOrigin::soEnd) whence = SEEK_END;
  off_t position = ::lseek(handle_, static_cast<off_t>(offset), whence);
  // A failed lseek does not move the offset, so seeking by 0 from the current place just asks
  // where it still is.
  if (position < 0) position = ::lseek(handle_, 0, SEEK_CUR);
  return position;
}

}  // namespace mvr
