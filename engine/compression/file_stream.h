// TMVRFileStream: a stream over one file handle.
//
// Mode kFileModeCreate (0xFFFF) creates the file, replacing any existing one,
// for reading and writing. Any other mode opens an existing file; its low two
// bits choose the access (kFileModeOpenRead, kFileModeOpenWrite,
// kFileModeOpenReadWrite) and the sharing bits (0x00F0) are accepted and have
// no effect here (files are not share-locked; the database file coordinates
// through byte-range locks of its own).
//
// A temporary file is unlinked right after it is opened, so it disappears when
// the handle closes and also when the process dies.
//
// The stream owns its handle. Not internally synchronised (see TMVRStream).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/compression/mvr_stream.h"

namespace mvr {

inline constexpr std::int32_t kFileModeCreate = 0xFFFF;
inline constexpr std::int32_t kFileModeOpenRead = 0x0000;
inline constexpr std::int32_t kFileModeOpenWrite = 0x0001;
inline constexpr std::int32_t kFileModeOpenReadWrite = 0x0002;

// The system temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string TemporaryDirectory();

class TMVRFileStream : public TMVRStream {
 public:
  // Opens or creates `file_name` (see the modes above). With `temporary` and
  // kFileModeCreate the file is created owner-only (0600) and unlinked at once.
  // Raises 10104 when the file cannot be created, 10105 when it cannot be opened
  // (also for an access value other than 0, 1 or 2).
  TMVRFileStream(std::string file_name, bool temporary, std::int32_t mode);
  ~TMVRFileStream() override;

  // Creates a fresh temporary file in TemporaryDirectory() whose name starts
  // with `prefix`: an exclusive create with mode 0600 under a unique name,
  // unlinked right after opening. Raises 10104 when no such file can be made.
  static std::unique_ptr<TMVRFileStream> CreateTemporary(std::string_view prefix);

  std::int64_t GetSize() override;
  // Truncates or extends the file to `new_size`; the position stays unless it
  // lay beyond the new end, where it moves to the end. Raises 30901 for a
  // negative size and 30903 when the file cannot change its size.
  void SetSize64(std::int64_t new_size) override;
  // Reads and writes report the bytes transferred; a failure reports 0 (or the
  // bytes moved before it).
  std::int32_t Read(void* buffer, std::int32_t count) override;
  // The system's error (errno) of the last Read when it stopped on a failure,
  // 0 when it read all or reached the end: a caller that reads to the end
  // tells a failing read from the end of the file by it.
  int ReadError() const noexcept { return read_error_; }
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  using TStream::Seek;
  // Returns the new position; when the system refuses the target (negative)
  // the position is unchanged and returned, which SeekChecked reports.
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;

  const std::string& FileName() const noexcept { return file_name_; }
  std::int32_t Mode() const noexcept { return mode_; }
  bool IsTemporary() const noexcept { return temporary_; }
  int Handle() const noexcept { return handle_; }

 private:
  struct AdoptTag {};
  TMVRFileStream(AdoptTag, int handle, std::string file_name, bool temporary, std::int32_t mode);

  int handle_ = -1;
  int read_error_ = 0;
  std::string file_name_;
  std::int32_t mode_;
  bool temporary_;
};

}  // namespace mvr
