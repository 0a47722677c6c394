/*
 * Holds the list of kinds and start pages in memory and stores it as packed records in an internal
 * file. Create or Load comes first; AddEntry changes only the list in memory, and Save writes the
 * whole list out. Load and Save also replace the set of start pages this directory has named to
 * the page manager.
 */
#include "engine/disk/system_directory.h"

#include "engine/common/byte_order.h"
#include "engine/common/memory_manager.h"
#include "engine/common/mvr_exception.h"
#include "engine/core/page_manager.h"
#include "engine/core/page_types.h"
#include "engine/disk/disk_page_manager.h"

namespace mvr {
namespace {

constexpr std::int32_t kWrongSystemDirectoryPage = 30392;
constexpr std::int32_t kEntrySize = 5;

}  // namespace

TMVRSystemDirectory::TMVRSystemDirectory(TMVRDiskPageManager& page_manager)
    : page_manager_(page_manager), file_(page_manager, kPageTypeSystemDirectory) {}

void TMVRSystemDirectory::Create() {
  file_.Create(kSystemSessionId);
  // Load opens this fixed page without searching, so a directory that started elsewhere could not
  // be found again.
  if (file_.StartPageNo() != kSystemDirectoryPageNo) {
    throw EMVRException(kWrongSystemDirectoryPage,
                        "Error Creating SystemDirectory. SystemDirectoryPageNo=%d. Real PageNo=%d.",
                        {file_.StartPageNo(), kSystemDirectoryPageNo});
  }
  entries_.clear();
}

void TMVRSystemDirectory::Load() {
  file_.Open(kSystemDirectoryPageNo);
  std::int32_t size = file_.GetFileSize(kSystemSessionId);
  entries_.clear();
  if (size > 0) {
    EngineBuffer bytes(static_cast<std::size_t>(size));
    file_.ReadFile(kSystemSessionId, bytes.data(), true, size);
    // A tail shorter than one record is ignored: a size of 12 gives entries at 0 and 5.
    for (std::int32_t at = 0; at + kEntrySize <= size; at += kEntrySize) {
      entries_.push_back({bytes.data()[at], LoadLE<std::int32_t>(bytes.data() + at + 1)});
    }
  }
  NameStartPages();
}

void TMVRSystemDirectory::NameStartPages() {
  std::vector<std::int32_t> pages{kSystemDirectoryPageNo};
  for (const auto& entry : entries_) {
    // A negative start page stands for no file and is not named.
    if (entry.start_page_no >= 0) pages.push_back(entry.start_page_no);
  }
  page_manager_.NamedPages().Replace(NamedStartPages::Source::kSystemDirectory, std::move(pages));
}

void TMVRSystemDirectory::AddEntry(std::uint8_t kind, std::int32_t start_page_no) {
  entries_.push_back({kind, start_page_no});
}

void TMVRSystemDirectory::Save() {
  NameStartPages();
  auto size = static_cast<std::int32_t>(entries_.size() * kEntrySize);
  // An empty list still gets a one-byte buffer, while the size passed to WriteFile stays 0.
  EngineBuffer bytes(static_cast<std::size_t>(std::max(size, 1)), true);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    bytes.data()[i * kEntrySize] = entries_[i].kind;
    StoreLE(bytes.data() + i * kEntrySize + 1, entries_[i].start_page_no);
  }
  file_.WriteFile(kSystemSessionId, bytes.data(), 0, 0, size);
}

std::int32_t TMVRSystemDirectory::FindEntry(std::uint8_t kind) const {
  for (const auto& entry : entries_) {
    if (entry.kind == kind) return entry.start_page_no;
  }
  return -1;
}

}  // namespace mvr
