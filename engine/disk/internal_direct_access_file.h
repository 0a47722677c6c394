// TMVRInternalDBDirectAccessFile: an internal file whose pages bypass the page
// cache and are never encrypted: raw partial transfers, and byte-range locks
// on its bytes between processes. Holds the active sessions file and each
// table's locks file. Byte 0 of the start page (its page header's first byte)
// is the file lock, which is why header reads skip that byte.
// Used under the database lock; the page manager must outlive it.
#pragma once

#include <cstdint>
#include <vector>

namespace mvr {

class TMVRDiskPageManager;

class TMVRInternalDBDirectAccessFile {
 public:
  TMVRInternalDBDirectAccessFile(TMVRDiskPageManager& page_manager, std::uint16_t page_type);

  // Opens the file at its start page and loads its page list (20155 for a page
  // of another type, 10471 for a chain that ends early, 30954 for a loop,
  // 30955 for a stored size the file cannot hold).
  void Open(std::int32_t start_page_no);
  // A new file of `size` bytes in new pages of the system session (written at
  // its commit); returns the start page. Raises 20157 when open.
  std::int32_t Create(std::int32_t size);
  // Hands every page of the chain to RemovePage of the system session.
  void Delete();
  // StoredSize from the head on disk. Raises 20156 when closed.
  std::int32_t GetSize();
  // Raises 20159 for a position beyond FileSize, 30956 past the page list.
  void DirectReadBuffer(void* buffer, std::int32_t count, std::int32_t position);
  // Raises 20158 when the transfer ends beyond StoredSize, 30956 past the page list.
  void DirectWriteBuffer(const void* buffer, std::int32_t count, std::int32_t position);

  bool LockFile();
  bool UnlockFile();
  // The lock byte of file position `position`; false when it lies outside the file.
  bool LockByte(std::int32_t position);
  bool UnlockByte(std::int32_t position);
  bool IsByteLocked(std::int32_t position);
  bool IsRegionLocked(std::int32_t position, std::int32_t count);

  bool IsOpen() const noexcept { return start_page_no_ != -1; }
  std::int32_t StartPageNo() const noexcept { return start_page_no_; }
  std::int32_t FileSize() const noexcept { return file_size_; }
  const std::vector<std::int32_t>& PageList() const noexcept { return page_list_; }

 private:
  void RequireOpen(const char* operation) const;
  void LoadPageList();
  // 20155; the message names a page that lies past the end of the file.
  [[noreturn]] void RaiseWrongType(std::int32_t page_no, std::uint16_t type) const;
  // Page and in-page offset of file position `position`; false beyond the list.
  bool Locate(std::int64_t position, std::int32_t& page_no, std::int32_t& in_page) const;
  template <typename Transfer>
  void ForEachPiece(std::int32_t count, std::int32_t position, Transfer transfer);

  TMVRDiskPageManager& page_manager_;
  std::uint16_t page_type_;
  std::int32_t start_page_no_ = -1;
  std::int32_t file_size_ = 0;
  std::vector<std::int32_t> page_list_;
};

}  // namespace mvr
