/*
 * Holds the list of tables in memory, each with its ID and three start pages, and stores it as
 * fixed-size records in an internal file. Create makes a new file and returns its start page; Open
 * on that page must precede Load and Save. Adding, removing and renaming change only the list in
 * memory, so they last only if Save follows, and a Load before that discards them. Load and Save
 * also tell the page manager which start pages the tables use.
 */
#include "engine/disk/table_list_file.h"

#include <algorithm>
#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/memory_manager.h"
#include "engine/common/mvr_exception.h"
#include "engine/core/page_manager.h"
#include "engine/core/page_types.h"
#include "engine/disk/disk_page_manager.h"

namespace mvr {
namespace {

constexpr std::int32_t kTableExists = 30395;
// Lookup, rename and removal raise the same text under separate codes, so the code tells which of
// them missed the table.
constexpr std::int32_t kTableNotExists = 30396;
constexpr std::int32_t kRenameNotExists = 30397;
constexpr std::int32_t kRemoveNotExists = 30405;
constexpr std::size_t kMaxNameLength = 255;

// Folds only ASCII letters, so "Orders" matches "ORDERS" whatever the locale, and other bytes must
// be equal. The sizes are compared first because std::equal reads as many characters from b as a
// has.
bool SameName(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

TMVRTableListFile::TMVRTableListFile(TMVRDiskPageManager& page_manager)
    : file_(page_manager, kPageTypeTableList), page_manager_(page_manager) {}

std::int32_t TMVRTableListFile::Create() {
  // Uses a file object of its own, so file_ is still not open afterwards; the caller has to pass
  // the returned page to Open.
  TMVRInternalDBTransactedAccessFile created(page_manager_, kPageTypeTableList);
  created.Create(kSystemSessionId);
  return created.StartPageNo();
}

void TMVRTableListFile::Open(std::int32_t start_page_no) { file_.Open(start_page_no); }

void TMVRTableListFile::Load() {
  std::int32_t size = file_.GetFileSize(kSystemSessionId);
  entries_.clear();
  if (size <= 0) {
    // Done for an empty list too, so that the pages of tables no longer listed do not stay named.
    NameStartPages();
    return;
  }
  EngineBuffer bytes(static_cast<std::size_t>(size));
  file_.ReadFile(kSystemSessionId, bytes.data(), true, size);
  for (std::int32_t at = 0; at + kEntrySize <= size; at += kEntrySize) {
    const std::uint8_t* record = bytes.data() + at;
    TableListEntry entry;
    // The length is one byte, so the name takes at most bytes 1 to 255 and cannot reach the table
    // ID at 256.
    entry.name.assign(reinterpret_cast<const char*>(record + 1), record[0]);
    entry.table_id = LoadLE<std::int32_t>(record + 256);
    entry.metadata_start_page_no = LoadLE<std::int32_t>(record + 260);
    entry.state_start_page_no = LoadLE<std::int32_t>(record + 264);
    entry.locks_start_page_no = LoadLE<std::int32_t>(record + 268);
    entries_.push_back(std::move(entry));
  }
  NameStartPages();
}

void TMVRTableListFile::NameStartPages() {
  std::vector<std::int32_t> pages;
  pages.reserve(entries_.size() * 3);
  for (const TableListEntry& entry : entries_) {
    for (std::int32_t page_no :
         {entry.metadata_start_page_no, entry.state_start_page_no, entry.locks_start_page_no}) {
      // Negative page numbers are left out, so a table may name fewer than three pages.
      if (page_no >= 0) pages.push_back(page_no);
    }
  }
  page_manager_.NamedPages().Replace(NamedStartPages::Source::kTableList, std::move(pages));
}

void TMVRTableListFile::Save() {
  NameStartPages();
  auto size = static_cast<std::int32_t>(entries_.size()) * kEntrySize;
  // Keeps the buffer at one byte or more for an empty list; `size` still goes to WriteFile as 0.
  EngineBuffer bytes(static_cast<std::size_t>(std::max(size, 1)), true);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::uint8_t* record = bytes.data() + i * kEntrySize;
    const TableListEntry& entry = entries_[i];
    // The length fits one byte because adding and renaming cut names to 255 bytes and Load reads
    // no more than that. A longer name would wrap the length and run into the fields from 256 on.
    record[0] = static_cast<std::uint8_t>(entry.name.size());
    std::memcpy(record + 1, entry.name.data(), entry.name.size());
    StoreLE(record + 256, entry.table_id);
    StoreLE(record + 260, entry.metadata_start_page_no);
    StoreLE(record + 264, entry.state_start_page_no);
    StoreLE(record + 268, entry.locks_start_page_no);
  }
  file_.WriteFile(kSystemSessionId, bytes.data(), 0, 0, size);
}

// Returns a position in entries_. RemoveTable shifts the positions behind the removed table, so an
// index must not be kept across it.
std::int32_t TMVRTableListFile::FindTable(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (SameName(entries_[i].name, name)) return static_cast<std::int32_t>(i);
  }
  return -1;
}

const TableListEntry& TMVRTableListFile::GetTableInfo(std::string_view name) const {
  std::int32_t index = FindTable(name);
  if (index < 0) throw EMVRException(kTableNotExists, "Table '%s' not exists.", {name});
  // The reference points into entries_, so it may dangle after a later AddTable, RemoveTable or
  // Load.
  return entries_[static_cast<std::size_t>(index)];
}

void TMVRTableListFile::AddTable(std::int32_t table_id, std::string_view name,
                                 std::int32_t metadata_start_page_no, std::int32_t state_start_page_no,
                                 std::int32_t locks_start_page_no) {
  if (FindTable(name) >= 0)
    throw EMVRException(kTableExists, "Cannot create table. Table '%s' already exists", {name});
  TableListEntry entry;
  entry.name = std::string(name.substr(0, kMaxNameLength));
  entry.table_id = table_id;
  entry.metadata_start_page_no = metadata_start_page_no;
  entry.state_start_page_no = state_start_page_no;
  entry.locks_start_page_no = locks_start_page_no;
  entries_.push_back(std::move(entry));
}

void TMVRTableListFile::RemoveTable(std::string_view name) {
  std::int32_t index = FindTable(name);
  if (index < 0) throw EMVRException(kRemoveNotExists, "Table '%s' not exists.", {name});
  entries_.erase(entries_.begin() + index);
}

void TMVRTableListFile::RenameTable(std::string_view name, std::string_view new_name) {
  std::int32_t index = FindTable(name);
  if (index < 0) throw EMVRException(kRenameNotExists, "Table '%s' not exists.", {name});
  // Only the name changes; the table ID and start pages stay, so the table's own files need no
  // change.
  entries_[static_cast<std::size_t>(index)].name = std::string(new_name.substr(0, kMaxNameLength));
}

void TMVRTableListFile::ListTables(std::vector<std::string>& names) {
  // Reads the file again, so the names are the stored ones in file order, and references from
  // GetTableInfo no longer hold.
  Load();
  names.clear();
  for (const auto& entry : entries_) names.push_back(entry.name);
}

}  // namespace mvr
