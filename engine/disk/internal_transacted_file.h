// TMVRInternalDBTransactedAccessFile: an internal file read and written whole
// through the page cache, taking part in commits; optionally stored
// compressed. Holds the system directory, the table list and each table's
// metadata and state. Every operation takes the session whose pages it uses.
// Used under the database lock; the page manager must outlive it.
#pragma once

#include <cstdint>

namespace mvr {

class TMVRDiskPageManager;

class TMVRInternalDBTransactedAccessFile {
 public:
  TMVRInternalDBTransactedAccessFile(TMVRDiskPageManager& page_manager, std::uint16_t page_type);

  struct Size {
    std::int32_t stored_size;
    std::int32_t logical_size;
    std::uint8_t algorithm;
    bool read_from_disk;
  };

  // Sets the start page (-1 leaves it unchanged); reads nothing.
  void Open(std::int32_t start_page_no);
  // A new one-page file. Raises 30383 when open.
  void Create(std::int32_t session_id);
  // Hands every page of the chain to RemovePage; the file is closed after.
  void Delete(std::int32_t session_id);
  // The head of the start page. Raises 30389 when closed, 30955 for sizes
  // that the file's pages cannot hold.
  Size GetSize(std::int32_t session_id, bool revalidate);
  std::int32_t GetFileSize(std::int32_t session_id);
  // Lengthens or cuts the chain for `stored_size` bytes and writes the head.
  // Of the pages cut off, only those that are provably the file's own are
  // freed (at commit); a damaged link into another structure is only unlinked.
  void SetSize(std::int32_t session_id, std::int32_t stored_size, std::uint8_t algorithm,
               std::int32_t logical_size);
  // Reads the first `count` bytes of the content. Raises 30387 when the file
  // is smaller, 30388 when the chain ends early, 20189 when decoding fails,
  // 30954 when the chain loops.
  void ReadFile(std::int32_t session_id, std::uint8_t* buffer, bool revalidate, std::int32_t count);
  // Replaces the content with `count` bytes, compressed with `algorithm`
  // (0 plain) at `mode`. Raises 20187 when compression fails.
  void WriteFile(std::int32_t session_id, const std::uint8_t* buffer, std::uint8_t mode,
                 std::uint8_t algorithm, std::int32_t count);

  bool IsOpen() const noexcept { return start_page_no_ != -1; }
  std::int32_t StartPageNo() const noexcept { return start_page_no_; }
  std::uint16_t PageType() const noexcept { return page_type_; }

 private:
  void RequireOpen(const char* operation) const;
  void Transfer(std::int32_t session_id, std::uint8_t* read_into, const std::uint8_t* write_from,
                std::int32_t length, bool revalidate);

  TMVRDiskPageManager& page_manager_;
  std::uint16_t page_type_;
  std::int32_t start_page_no_ = -1;
};

}  // namespace mvr
