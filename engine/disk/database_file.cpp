/*
 * Wraps one database file descriptor: opening and creating, positioned reads and writes,
 * byte-range locks and the search for the main header. A whole-file flock carries the share mode,
 * while the range locks go through fcntl and are mirrored in held_, guarded by held_mutex_.
 * Operations that fail generally go through ReopenCheck, which tests or replaces the descriptor,
 * and are then tried again before an error is raised. CreateFile or OpenFile must succeed before
 * the operations that call RequireOpen.
 */
#include "engine/disk/database_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/disk/database_header.h"

namespace mvr {
namespace {

constexpr std::int32_t kCreateFailed = 30361;
constexpr std::int32_t kOpenFailed = 30364;
constexpr std::int32_t kCloseFailed = 30365;
constexpr std::int32_t kUnknownAccessMode = 30366;
constexpr std::int32_t kUnknownShareMode = 30367;
constexpr std::int32_t kTruncateFailed = 30370;
constexpr std::int32_t kGetSizeFailed = 30371;
constexpr std::int32_t kGetPositionFailed = 30373;
constexpr std::int32_t kBlankFileName = 30374;
constexpr std::int32_t kClosedFile = 30376;
constexpr std::int32_t kOpenedFile = 30377;
constexpr std::int32_t kFlushFailed = 30379;

constexpr int kReopenAttempts = 3;
constexpr int kReopenPauseMs = 1000;
// Must stay larger than kMainHeaderSize: FindSignature advances by the difference of the two.
constexpr std::int64_t kSignatureChunk = 10000;

std::string ErrorText(int error) { return std::strerror(error); }

// A new file under `file_name`; an existing file of that name is deleted first.
int CreateNewFile(const std::string& file_name) {
  struct stat info {};
  if (::stat(file_name.c_str(), &info) == 0) {
    ::chmod(file_name.c_str(), info.st_mode | S_IWUSR);
    ::unlink(file_name.c_str());
  }
  // O_EXCL makes the open fail when the name still exists, so a file that could not be deleted, or
  // that another process has just made, is not taken over.
  return ::open(file_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

// The empty regular file its caller made for the database; -1 (errno set) otherwise.
int OpenEmptyFile(const std::string& file_name) {
  int fd = ::open(file_name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
    ::close(fd);
    // Set after the close, which may change errno. The same code stands for each reason of
    // refusal: not a regular file, not empty, or not examinable.
    errno = EEXIST;
    return -1;
  }
  return fd;
}

}  // namespace

// Tells a lock system that does not work from a lock that is refused. EAGAIN and EACCES, which
// fcntl gives when someone else holds the range, reach the default and count as a refusal; for the
// listed errors HandleLockError lets the caller go on without system locks.
bool LockFacilityUnusable(int error) noexcept {
  switch (error) {
    case ENOLCK:
    case EINVAL:
    case EBADF:
    case EIO:
    case EOPNOTSUPP:
    case ENOSYS:
    case ENODEV:
    case ENXIO:
    case EREMOTEIO:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ESTALE:
      return true;
    default:
      return false;
  }
}

// A close error is ignored here, since a destructor must not throw. Call CloseFile to learn of
// one.
TMVRDatabaseFile::~TMVRDatabaseFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TMVRDatabaseFile::RequireOpen(const char* operation) const {
  if (fd_ < 0)
    throw EMVRException(kClosedFile, "Cannot perform this operation (%s) on a closed file", {operation});
}

void TMVRDatabaseFile::RequireClosed(const char* operation) const {
  if (fd_ >= 0)
    throw EMVRException(kOpenedFile, "Cannot perform this operation (%s) on a opened file", {operation});
}

int TMVRDatabaseFile::OpenDescriptor(int& error) const {
  // O_CLOEXEC matters for the locks as well: both kinds belong to the open file description, so a
  // descriptor inherited by a started program would keep them alive.
  int flags = (access_mode_ == kAccessReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  int fd = ::open(file_name_.c_str(), flags);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  int share = share_mode_ == kShareExclusive ? LOCK_EX : LOCK_SH;
  // Only a conflict with another holder refuses the open. With any other flock error the
  // descriptor is used without a share lock, so files on systems lacking flock can still be
  // opened.
  if (::flock(fd, share | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

void TMVRDatabaseFile::CreateFile(const std::string& file_name, bool in_empty_file) {
  RequireClosed("CreateFile");
  if (file_name.empty()) throw EMVRException(kBlankFileName, "Cannot create file with blank FileName");
  int fd = in_empty_file ? OpenEmptyFile(file_name) : CreateNewFile(file_name);
  // Unlike in OpenDescriptor, any flock error fails the creation. The members are set further
  // down, so a failed call leaves the object closed.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    throw EMVRException(kCreateFailed, "Cannot create file: '%s' Error code: %d. ErrorMessage: %s",
                        {file_name, error, ErrorText(error)});
  }
  file_name_ = file_name;
  access_mode_ = kAccessReadWrite;
  share_mode_ = kShareExclusive;
  fd_ = fd;
  locks_unavailable_ = false;
}

void TMVRDatabaseFile::OpenFile(const std::string& file_name, std::uint8_t access_mode,
                                std::uint8_t share_mode) {
  RequireClosed("OpenFile");
  if (access_mode > kAccessReadWrite)
    throw EMVRException(kUnknownAccessMode, "Unknown Access mode: '%d'", {access_mode});
  if (share_mode > kShareRead)
    throw EMVRException(kUnknownShareMode, "Unknown Share mode: '%d'", {share_mode});
  // OpenDescriptor reads these members, so they are set before it is called. ReopenCheck later
  // uses them to open the file the same way.
  file_name_ = file_name;
  access_mode_ = access_mode;
  share_mode_ = share_mode;
  int error = 0;
  int fd = OpenDescriptor(error);
  if (fd < 0) {
    throw EMVRException(kOpenFailed, "Cannot open file:'%s' Error code: %d. ErrorMessage: %s",
                        {file_name, error, ErrorText(error)});
  }
  fd_ = fd;
}

void TMVRDatabaseFile::CloseFile() {
  RequireOpen("CloseFile");
  int fd = fd_;
  // The object counts as closed even when close reports an error. On Linux the descriptor number
  // is released in that case too, and a second close could hit a file opened meanwhile.
  fd_ = -1;
  {
    std::lock_guard<std::mutex> guard(held_mutex_);
    // The range locks end with the descriptor, so their mirror must be emptied as well.
    held_.clear();
  }
  if (::close(fd) != 0) {
    int error = errno;
    throw EMVRException(kCloseFailed, "Cannot close file:'%s' Error code: %d. ErrorMessage: %s",
                        {file_name_, error, ErrorText(error)});
  }
}

// Returns true at once when fstat still works, so a caller's second try may run on the same
// descriptor. Otherwise the file is opened again with the stored modes, in up to three attempts
// with two pauses of a second between them. A new descriptor starts at position 0 and without
// range locks, which are not taken again. After a failure fd_ stays -1 and later operations find
// the file closed.
bool TMVRDatabaseFile::ReopenCheck() {
  struct stat info {};
  if (fd_ >= 0 && ::fstat(fd_, &info) == 0) return true;
  // The handle is lost: its locks went with it.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  {
    std::lock_guard<std::mutex> guard(held_mutex_);
    held_.clear();
  }
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kReopenPauseMs));
    int error = 0;
    fd_ = OpenDescriptor(error);
    if (fd_ >= 0) return true;
  }
  return false;
}

bool TMVRDatabaseFile::Seek(std::int64_t position) {
  if (fd_ < 0) return false;
  if (::lseek(fd_, position, SEEK_SET) >= 0) return true;
  return ReopenCheck() && ::lseek(fd_, position, SEEK_SET) >= 0;
}

void TMVRDatabaseFile::SetPosition(std::int64_t position, std::int32_t error_code) {
  RequireOpen("SetPosition");
  if (!Seek(position)) {
    throw EMVRException(error_code,
                        "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d",
                        {position, file_name_, ::lseek(fd_, 0, SEEK_CUR), GetSize()});
  }
}

std::int64_t TMVRDatabaseFile::GetPosition() {
  RequireOpen("GetPosition");
  off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0 && ReopenCheck()) position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) {
    int error = errno;
    throw EMVRException(kGetPositionFailed,
                        "Cannot Get File Position. FileName='%s' ErrorCode:%d. ErrorMessage: %s",
                        {file_name_, error, ErrorText(error)});
  }
  return position;
}

std::int64_t TMVRDatabaseFile::GetSize() {
  RequireOpen("GetSize");
  struct stat info {};
  if (::fstat(fd_, &info) == 0) return info.st_size;
  // Kept before ReopenCheck makes further system calls, so the message names the first failure.
  int error = errno;
  if (ReopenCheck() && ::fstat(fd_, &info) == 0) return info.st_size;
  throw EMVRException(kGetSizeFailed, "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                      {file_name_, error, ErrorText(error)});
}

// Used while an error message is put together, where another exception would hide the real error.
std::int64_t TMVRDatabaseFile::SizeOrMinusOne() const noexcept {
  struct stat info {};
  return (fd_ >= 0 && ::fstat(fd_, &info) == 0) ? info.st_size : -1;
}

void TMVRDatabaseFile::SetSize(std::int64_t size) {
  RequireOpen("SetSize");
  if (size >= 0 && ::ftruncate(fd_, size) == 0) return;
  // A negative size makes no system call, so errno would hold an unrelated value.
  int error = size < 0 ? EINVAL : errno;
  if (size >= 0 && ReopenCheck() && ::ftruncate(fd_, size) == 0) return;
  throw EMVRException(kTruncateFailed,
                      "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s",
                      {file_name_, size, error, ErrorText(error)});
}

// Reads with pread, which leaves the file position alone, and repeats until all bytes are there,
// the file ends or an error occurs. Reaching the end counts as success: asking for 40 bytes at 80
// in a file of 100 gives true and a delivered count of 20. On failure `delivered` is not set.
bool TMVRDatabaseFile::PositionedRead(void* buffer, std::int32_t count, std::int64_t position,
                                      std::int32_t* delivered) {
  if (count < 0 || position < 0) {
    errno = EINVAL;
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd_, out + done, static_cast<std::size_t>(count - done), position + done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;  // end of file: the rest of the buffer stays as it was
    done += got;
  }
  if (delivered != nullptr) *delivered = static_cast<std::int32_t>(done);
  return true;
}

// Makes up to four reads, two on the present descriptor and two after ReopenCheck. Each starts
// again at `position`, so bytes from a try that broke off are simply overwritten.
bool TMVRDatabaseFile::TryReadBuffer(void* buffer, std::int32_t count, std::int64_t position,
                                     std::int32_t* delivered) {
  if (fd_ < 0) return false;
  if (PositionedRead(buffer, count, position, delivered)) return true;
  IsRegionLocked(position, count);
  if (PositionedRead(buffer, count, position, delivered)) return true;
  if (!ReopenCheck()) return false;
  if (PositionedRead(buffer, count, position, delivered)) return true;
  IsRegionLocked(position, count);
  return PositionedRead(buffer, count, position, delivered);
}

// Fills the segments in order from consecutive file bytes. The end of the file before the last
// segment is full gives false, unlike in PositionedRead, and there is no reopening. The segments
// are changed as bytes arrive, so the caller cannot use them again for a second try. An empty span
// gives true.
bool TMVRDatabaseFile::TryReadScattered(std::span<iovec> segments, std::int64_t position) {
  if (fd_ < 0 || position < 0) return false;
  // preadv takes at most IOV_MAX buffers and may deliver fewer bytes than
  // asked: the rest is asked again from where it stopped.
  std::size_t first = 0;
  while (first < segments.size()) {
    const int batch = static_cast<int>(std::min<std::size_t>(segments.size() - first, IOV_MAX));
    ssize_t got = ::preadv(fd_, segments.data() + first, batch, position);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    position += got;
    auto left = static_cast<std::size_t>(got);
    while (first < segments.size() && left >= segments[first].iov_len) left -= segments[first++].iov_len;
    // The read stopped inside a segment, whose start is moved forward. With two segments of 4096
    // bytes and 5000 delivered, the first is passed over and the second continues 904 bytes in,
    // with 3192 to go.
    if (left > 0) {
      segments[first].iov_base = static_cast<std::uint8_t*>(segments[first].iov_base) + left;
      segments[first].iov_len -= left;
    }
  }
  return true;
}

// The error comes in as a value because the calls made here for size and position can change
// errno.
void TMVRDatabaseFile::RaiseRead(std::int32_t count, std::int64_t position, std::int32_t code, int error) {
  std::int64_t size = SizeOrMinusOne();
  std::int64_t file_position = fd_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  throw EMVRException(
      code,
      "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
      "ErrorCode:%d. ErrorMessage: %s",
      {file_name_, position, count, file_position, size, error, ErrorText(error)});
}

void TMVRDatabaseFile::ReadBuffer(void* buffer, std::int32_t count, std::int64_t position,
                                  std::int32_t error_code) {
  RequireOpen("ReadBuffer");
  // A read cut short by the end of the file does not raise; the remaining bytes of the buffer keep
  // their old content.
  if (!TryReadBuffer(buffer, count, position)) RaiseRead(count, position, error_code, errno);
}

void TMVRDatabaseFile::WriteBuffer(const void* buffer, std::int32_t count, std::int64_t position,
                                   std::int32_t error_code) {
  RequireOpen("WriteBuffer");
  // Starts from the first byte each time it is called. Writing the same bytes to the same place
  // twice does no harm, so the retry need not know how far the first try came.
  auto write_all = [&]() {
    if (count < 0 || position < 0) {
      errno = EINVAL;
      return false;
    }
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
      ssize_t put = ::pwrite(fd_, in + done, static_cast<std::size_t>(count - done), position + done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      // No progress without an error would loop forever, so it is reported as a full disk.
      if (put == 0) {
        errno = ENOSPC;
        return false;
      }
      done += put;
    }
    return true;
  };
  if (write_all()) return;
  int error = errno;
  if (ReopenCheck() && write_all()) return;
  std::int64_t size = SizeOrMinusOne();
  std::int64_t file_position = fd_ >= 0 ? ::lseek(fd_, 0, SEEK_CUR) : -1;
  throw EMVRException(
      error_code,
      "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, "
      "ErrorCode:%d. ErrorMessage: %s",
      {file_name_, position, count, file_position, size, error, ErrorText(error)});
}

void TMVRDatabaseFile::FlushFileBuffers() {
  RequireOpen("FlushFileBuffers");
  if (::fsync(fd_) == 0) return;
  int error = errno;
  if (ReopenCheck() && ::fsync(fd_) == 0) return;
  throw EMVRException(kFlushFailed,
                      "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s",
                      {file_name_, error, ErrorText(error)});
}

// Sets or clears a lock without waiting and returns 0 or the errno value. Open file description
// locks belong to the opened file, not the process: two objects in one process exclude each other,
// and closing another descriptor of the file does not drop them. The kernel requires l_pid to be 0
// for them. A length of 0 would mean up to the end of the file, so LockByte refuses it.
int TMVRDatabaseFile::SetLock(short type, std::int64_t position, std::int64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = position;
  lock.l_len = length;
  lock.l_pid = 0;
  if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) return 0;
  return errno;
}

// Tells whether the range overlaps one in held_, which maps each start to its exclusive end;
// LockByte keeps these ranges disjoint. So it is enough to look at the last range starting at or
// before `position` and the first one after it. With [10, 20) held, position 15 overlaps, position
// 20 does not, and 5 with length 6 does because it ends at 11. The caller must hold held_mutex_.
bool TMVRDatabaseFile::HoldsAny(std::int64_t position, std::int64_t length) const {
  std::int64_t end = position + length;
  auto it = held_.upper_bound(position);
  if (it != held_.begin()) {
    auto before = std::prev(it);
    if (before->second > position) return true;
  }
  return it != held_.end() && it->first < end;
}

// Accepts just a range locked in one piece: with [10, 20) held, asking for 10 with length 5 gives
// false.
bool TMVRDatabaseFile::HoldsAll(std::int64_t position, std::int64_t length) const {
  auto it = held_.find(position);
  return it != held_.end() && it->second == position + length;
}

bool TMVRDatabaseFile::HandleLockError(int error) {
  if (LockFacilityUnusable(error)) {
    locks_unavailable_ = true;
    return true;
  }
  return false;
}

bool TMVRDatabaseFile::LockByte(std::int64_t position, std::int64_t length) {
  RequireOpen("LockByte");
  if (position < 0 || length <= 0) return false;
  std::lock_guard<std::mutex> guard(held_mutex_);
  // This object already holds a byte of the range: refused, like a lock
  // held by anyone else.
  if (HoldsAny(position, length)) return false;
  // fcntl refuses a write lock on a descriptor that is not open for writing.
  short type = access_mode_ == kAccessReadWrite ? F_WRLCK : F_RDLCK;
  // Read locks do not exclude each other, so a read-only handle first makes
  // sure nobody else holds any lock on the range.
  if (type == F_RDLCK && !locks_unavailable_ && OthersHold(position, length)) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int error = SetLock(type, position, length);
    // When system locks do not work the range is still recorded, so users of this object go on
    // excluding each other.
    if (error == 0 || locks_unavailable_ || HandleLockError(error)) {
      held_.emplace(position, position + length);
      return true;
    }
    if (attempt == 0) {
      // ReopenCheck locks this mutex itself when it replaces the descriptor, and a std::mutex
      // cannot be locked twice by one thread. It is taken again before any return because the
      // guard will unlock it.
      held_mutex_.unlock();
      bool valid = ReopenCheck();
      held_mutex_.lock();
      if (!valid) return false;
      locks_unavailable_ = false;
    }
  }
  return false;
}

bool TMVRDatabaseFile::UnlockByte(std::int64_t position, std::int64_t length) {
  RequireOpen("UnlockByte");
  std::lock_guard<std::mutex> guard(held_mutex_);
  // Ranges are released just as they were locked, so a part of one, or two neighbours together, is
  // refused.
  if (!HoldsAll(position, length)) return false;
  int error = SetLock(F_UNLCK, position, length);
  if (error == 0 || locks_unavailable_ || HandleLockError(error)) {
    held_.erase(position);
    return true;
  }
  return false;
}

bool TMVRDatabaseFile::IsByteLocked(std::int64_t position) {
  RequireOpen("IsByteLocked");
  return IsRegionLocked(position, 1);
}

// Counts this object's own locks as well as those of others. An invalid range counts as not
// locked, and without working system locks held_ is the sole source.
bool TMVRDatabaseFile::IsRegionLocked(std::int64_t position, std::int64_t length) {
  RequireOpen("IsRegionLocked");
  if (position < 0 || length <= 0) return false;
  {
    std::lock_guard<std::mutex> guard(held_mutex_);
    if (HoldsAny(position, length)) return true;
  }
  if (locks_unavailable_) return false;
  return OthersHold(position, length);
}

// Asks the kernel whether a write lock could be placed. Locks taken through this same descriptor
// do not show up, which is why IsRegionLocked looks in held_ first. A failed query counts as no
// lock found.
bool TMVRDatabaseFile::OthersHold(std::int64_t position, std::int64_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;  // conflicts with every lock of another holder
  probe.l_whence = SEEK_SET;
  probe.l_start = position;
  probe.l_len = length;
  probe.l_pid = 0;
  if (::fcntl(fd_, F_OFD_GETLK, &probe) != 0) {
    HandleLockError(errno);
    return false;
  }
  return probe.l_type != F_UNLCK;
}

// Searches the file from its start for the main header, so a database that begins after other data
// is found too. The first match wins and base_offset gets its place; without one it stays 0 and
// the result is false.
bool TMVRDatabaseFile::FindSignature(std::int64_t& base_offset) {
  RequireOpen("FindSignature");
  base_offset = 0;
  off_t saved = ::lseek(fd_, 0, SEEK_CUR);
  std::int64_t size = GetSize();
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(kSignatureChunk));
  // Consecutive chunks overlap by a whole main header, so a header is always
  // tested inside the data of one read.
  constexpr std::int64_t kStep = kSignatureChunk - kMainHeaderSize;
  bool found = false;
  for (std::int64_t p = 0; p < size && !found; p += kStep) {
    std::int64_t want = std::min(kSignatureChunk, size - p);
    // Should the read deliver less than wanted, zeros stand in the gap instead of bytes from the
    // previous chunk, which could match at a wrong offset.
    std::fill(chunk.begin(), chunk.end(), 0);
    if (!PositionedRead(chunk.data(), static_cast<std::int32_t>(want), p, nullptr)) break;
    // A header must fit whole into the bytes wanted. The last offset tested in a full chunk is
    // kStep, where the next chunk starts, so no position is left out.
    for (std::int64_t h = 0; h + kMainHeaderSize <= want; ++h) {
      const std::uint8_t* candidate = chunk.data() + h;
      if (std::memcmp(candidate, kDatabaseSignature.data(), kDatabaseSignature.size()) != 0) continue;
      std::int16_t header_size;
      // Copied because a candidate can start at any byte, where a direct 16-bit read might be
      // misaligned.
      std::memcpy(&header_size, candidate + kMainHeaderSizeOffset, sizeof header_size);
      // The signature bytes may also occur by chance in other data, so the size field has to agree
      // as well.
      if (header_size != kMainHeaderSize) continue;
      base_offset = p + h;
      found = true;
      break;
    }
  }
  // The reads leave the position alone, but GetSize may have reopened the file, which puts it at
  // 0.
  if (saved >= 0) ::lseek(fd_, saved, SEEK_SET);
  return found;
}

}  // namespace mvr
