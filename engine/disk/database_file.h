// TMVRDatabaseFile: the operating-system file of a database. Positioned reads
// and writes (pread / pwrite), 64-bit sizes, flushing, and one-byte range locks.
//
// Range locks are open-file-description locks (F_OFD_SETLK), so two file
// objects of one process, and two processes, see each other's locks. The
// engine expects that locking a byte the same file object already holds fails
// and that testing a byte never disturbs a held lock; plain POSIX locks differ
// (re-locking succeeds, unlocking releases), so every object also keeps a record
// of the ranges it holds: a second claim through it is refused, and tests use
// F_OFD_GETLK plus that record. A file opened read-only takes read locks (a
// write lock needs a writable descriptor) after testing that no other holder
// has the range, so read-only holders exclude each other too, short of a race
// between the test and the lock.
//
// Share modes: 0 (exclusive) takes a whole-file flock(LOCK_EX) and 1 / 2 a
// LOCK_SH, so an exclusive open and any other open exclude each other.
//
// Every failure raises EMVRException with the file name, position, count and
// the system's error text. One object is used by one thread at a time.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace mvr {

inline constexpr std::uint8_t kAccessReadOnly = 0;
inline constexpr std::uint8_t kAccessReadWrite = 1;
inline constexpr std::uint8_t kShareExclusive = 0;
inline constexpr std::uint8_t kShareReadWrite = 1;
inline constexpr std::uint8_t kShareRead = 2;

// Whether a failed lock call's errno says the lock facility cannot be used on
// this file (no lock support, a lost handle, a failing device or network) as
// opposed to a lock held by someone else (EAGAIN, EACCES).
bool LockFacilityUnusable(int error) noexcept;

class TMVRDatabaseFile {
 public:
  TMVRDatabaseFile() = default;
  TMVRDatabaseFile(const TMVRDatabaseFile&) = delete;
  TMVRDatabaseFile& operator=(const TMVRDatabaseFile&) = delete;
  // Closes an open file (errors are dropped).
  ~TMVRDatabaseFile();

  // Creates the file anew (an existing one is deleted first), read-write and
  // exclusive. With `in_empty_file` the file is one its caller made for the
  // new database (a replacement file reached by name): it is opened and
  // written in place, and 30361 is raised unless it is an empty regular file.
  // Raises 30374 for a blank name, 30361, 30377 when open.
  void CreateFile(const std::string& file_name, bool in_empty_file = false);
  // Raises 30364 (also for a share conflict), 30366 / 30367 for an unknown
  // access / share mode, 30377 when open.
  void OpenFile(const std::string& file_name, std::uint8_t access_mode, std::uint8_t share_mode);
  // Raises 30365, 30376 when closed. Locks held through this object end.
  void CloseFile();

  // Moves the file pointer; false on failure.
  bool Seek(std::int64_t position);
  // Raises `error_code` (30372 by default).
  void SetPosition(std::int64_t position, std::int32_t error_code = 30372);
  std::int64_t GetPosition();  // 30373
  std::int64_t GetSize();      // 30371
  // The size without retry or exception: -1 when it cannot be read.
  std::int64_t SizeOrMinusOne() const noexcept;
  void SetSize(std::int64_t size);  // 30370
  // Positioned transfers, raising `error_code`. A read that ends at the end of
  // the file succeeds; the bytes not delivered keep what the buffer held.
  void ReadBuffer(void* buffer, std::int32_t count, std::int64_t position, std::int32_t error_code);
  void WriteBuffer(const void* buffer, std::int32_t count, std::int64_t position, std::int32_t error_code);
  // The read without an exception: false when every attempt failed. When
  // given, `delivered` receives the bytes the successful attempt delivered
  // (fewer than `count` when the range runs past the end of the file).
  bool TryReadBuffer(void* buffer, std::int32_t count, std::int64_t position,
                     std::int32_t* delivered = nullptr);
  // Fills the buffers of `segments` in turn from consecutive bytes at
  // `position` (one system call for many buffers); the entries themselves
  // are used up on the way. True only when every byte was delivered; on false
  // the buffers hold anything, and the caller takes the one-buffer road,
  // which reports the failure.
  bool TryReadScattered(std::span<iovec> segments, std::int64_t position);
  void FlushFileBuffers();  // 30379

  // True when the range was locked (or locking cannot work on this file system).
  bool LockByte(std::int64_t position, std::int64_t length = 1);
  bool UnlockByte(std::int64_t position, std::int64_t length = 1);
  // True when any byte of the range is locked by this object or by another holder.
  bool IsByteLocked(std::int64_t position);
  bool IsRegionLocked(std::int64_t position, std::int64_t length);

  // Finds the database start inside the file; false when there is no header.
  bool FindSignature(std::int64_t& base_offset);

  bool IsOpen() const noexcept { return fd_ >= 0; }
  const std::string& FileName() const noexcept { return file_name_; }
  std::uint8_t AccessMode() const noexcept { return access_mode_; }
  std::uint8_t ShareMode() const noexcept { return share_mode_; }
  bool LocksUnavailable() const noexcept { return locks_unavailable_; }

 private:
  void RequireOpen(const char* operation) const;
  void RequireClosed(const char* operation) const;
  int OpenDescriptor(int& error) const;
  bool ReopenCheck();
  bool PositionedRead(void* buffer, std::int32_t count, std::int64_t position, std::int32_t* delivered);
  [[noreturn]] void RaiseRead(std::int32_t count, std::int64_t position, std::int32_t code, int error);
  // 0 on success, else errno of the fcntl call.
  int SetLock(short type, std::int64_t position, std::int64_t length);
  bool HoldsAny(std::int64_t position, std::int64_t length) const;
  bool HoldsAll(std::int64_t position, std::int64_t length) const;
  // F_OFD_GETLK: whether another holder has a lock on the range.
  bool OthersHold(std::int64_t position, std::int64_t length);
  bool HandleLockError(int error);

  std::string file_name_;
  std::uint8_t access_mode_ = kAccessReadOnly;
  std::uint8_t share_mode_ = kShareReadWrite;
  int fd_ = -1;
  bool locks_unavailable_ = false;
  // Byte ranges this object holds: start -> end (exclusive).
  std::map<std::int64_t, std::int64_t> held_;
  mutable std::mutex held_mutex_;
};

}  // namespace mvr
