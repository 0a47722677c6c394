// TMVRTableListFile: the list of a database's tables, a transacted internal
// file (page type 6) of 272-byte records in creation order.
//
// | Offset | Width       | Field               | Meaning                          |
// |--------|-------------|---------------------|----------------------------------|
// | 0      | 1+255 bytes | TableName           | length byte, then the characters |
// | 256    | int32       | TableID             | the table's object ID            |
// | 260    | int32       | MetadataStartPageNo | table metadata file              |
// | 264    | int32       | StateStartPageNo    | table state file                 |
// | 268    | int32       | LocksStartPageNo    | table locks file                 |
//
// Names compare with only ASCII a..z folded to upper case. Owned by the
// database while connected; used under the database lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/disk/internal_transacted_file.h"

namespace mvr {

struct TableListEntry {
  std::string name;
  std::int32_t table_id = 0;
  std::int32_t metadata_start_page_no = -1;
  std::int32_t state_start_page_no = -1;
  std::int32_t locks_start_page_no = -1;
};

class TMVRTableListFile {
 public:
  static constexpr std::int32_t kEntrySize = 272;

  explicit TMVRTableListFile(TMVRDiskPageManager& page_manager);

  // Creates the file in the system session and closes it; returns its start page.
  std::int32_t Create();
  void Open(std::int32_t start_page_no);
  // Reads every entry (system session, revalidated). Both name the entries'
  // start pages to the page manager.
  void Load();
  // Writes every entry, uncompressed, in the system session.
  void Save();
  // Index of the first entry named `name`, or -1.
  std::int32_t FindTable(std::string_view name) const;
  // Raises 30396 for an unknown name.
  const TableListEntry& GetTableInfo(std::string_view name) const;
  bool TableExists(std::string_view name) const { return FindTable(name) >= 0; }
  // Raises 30395 when the name exists; the name is cut to 255 characters.
  void AddTable(std::int32_t table_id, std::string_view name, std::int32_t metadata_start_page_no,
                std::int32_t state_start_page_no, std::int32_t locks_start_page_no);
  void RemoveTable(std::string_view name);                             // 30405
  void RenameTable(std::string_view name, std::string_view new_name);  // 30397
  // Reloads the list and gives every name in entry order.
  void ListTables(std::vector<std::string>& names);

  const std::vector<TableListEntry>& Entries() const noexcept { return entries_; }
  bool IsOpen() const noexcept { return file_.IsOpen(); }

 private:
  void NameStartPages();

  TMVRInternalDBTransactedAccessFile file_;
  TMVRDiskPageManager& page_manager_;
  std::vector<TableListEntry> entries_;
};

}  // namespace mvr
