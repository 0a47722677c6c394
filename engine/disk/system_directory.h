// TMVRSystemDirectory: the root of a database, a transacted internal file at
// the fixed page 2 mapping a kind to the start page of a database-wide file.
//
// Entries: packed 5-byte records, LogicalSize div 5 of them.
// | Offset | Width | Field       | Meaning                                  |
// |--------|-------|-------------|------------------------------------------|
// | 0      | uint8 | EntryKind   | 1 table list file, 2 active sessions file |
// | 1      | int32 | StartPageNo | start page of that file                  |
//
// Owned by the database while connected; used under the database lock.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/disk/internal_transacted_file.h"

namespace mvr {

inline constexpr std::int32_t kSystemDirectoryPageNo = 2;
inline constexpr std::uint8_t kEntryKindTableList = 1;
inline constexpr std::uint8_t kEntryKindActiveSessions = 2;

struct SystemDirectoryEntry {
  std::uint8_t kind;
  std::int32_t start_page_no;
};

class TMVRSystemDirectory {
 public:
  explicit TMVRSystemDirectory(TMVRDiskPageManager& page_manager);

  // Creates the file in the system session; raises 30392 unless it got page 2.
  void Create();
  // Opens page 2 and reads every entry. Load and Save name page 2 and the
  // entries' start pages to the page manager.
  void Load();
  void AddEntry(std::uint8_t kind, std::int32_t start_page_no);
  // Writes every entry, uncompressed, in the system session.
  void Save();
  // The start page of the first entry of `kind`, or -1.
  std::int32_t FindEntry(std::uint8_t kind) const;
  const std::vector<SystemDirectoryEntry>& Entries() const noexcept { return entries_; }

 private:
  void NameStartPages();

  TMVRDiskPageManager& page_manager_;
  TMVRInternalDBTransactedAccessFile file_;
  std::vector<SystemDirectoryEntry> entries_;
};

}  // namespace mvr
