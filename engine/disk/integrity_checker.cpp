#include "engine/disk/integrity_checker.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <unordered_set>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/btree/btree_page.h"
#include "engine/core/btree/key_path.h"
#include "engine/core/btree/page_manager_store.h"
#include "engine/core/field_manager.h"
#include "engine/core/index/locale_collation.h"
#include "engine/core/index/record_index_check.h"
#include "engine/core/index/record_key_ref.h"
#include "engine/core/metadata/type_support.h"
#include "engine/core/page.h"
#include "engine/core/page_header.h"
#include "engine/core/page_types.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/internal_file_head.h"
#include "engine/disk/map_geometry.h"
#include "engine/disk/small_blob_page.h"
#include "engine/disk/system_directory.h"
#include "engine/disk/table_list_file.h"

namespace mvr {

void TMVRIntegrityReport::Add(TMVRIntegrityFinding finding, std::size_t limit) {
  if (finding.severity == TMVRIntegrityFinding::Severity::kDamage) {
    ++damage_count;
  } else {
    ++warning_count;
  }
  if (findings.size() < limit) findings.push_back(std::move(finding));
}

namespace {

using Severity = TMVRIntegrityFinding::Severity;
namespace pe = project_errors;

constexpr std::int32_t kSession = kSystemSessionId;
constexpr std::int32_t kNoOwner = -1;
constexpr std::int32_t kReadFailed = 20299;
// Every writer puts this in the first byte of an internal file's head.
constexpr std::uint8_t kHeadSizeByte = kInternalFileHeadSize;
// Leaf entries of a page index: int32 page number, uint16 count.
constexpr std::int32_t kPageKeySize = 4;
constexpr std::int32_t kPageCountSize = 2;
constexpr std::int32_t kMaxTreeDepth = TMVRKeyPath::kMaxDepth;

std::string TypeText(std::uint16_t type) {
  if (type <= kPageTypeTableIndex) return std::string(PageTypeName(type));
  return "page of unknown type " + std::to_string(type);
}

// What a tree's leaf entries name: nothing the checker follows (record
// indexes), or one page per entry (page indexes).
using ListedPageVisitor = std::function<void(std::int32_t page_no)>;

// TotalPageCount comes from the header: the pages the file really holds
// bound every table of pages, so a count no file backs claims no memory.
std::int32_t PagesInFile(TMVRDiskPageManager& pages, std::int32_t total) {
  try {
    return static_cast<std::int32_t>(std::min<std::int64_t>(pages.ExistingPageCount(), total));
  } catch (const platform::Exception&) {
    return 0;
  }
}

// One run of the accounting over one open file.
class Accounting {
 public:
  Accounting(TMVRDiskPageManager& pages, TMVRIntegrityReport& report, std::size_t limit,
             const TMVRTextCollation& collation)
      : pages_(pages),
        report_(report),
        limit_(limit),
        collation_(collation),
        geometry_(pages.PageDataSize(), pages.Header().extent_page_count),
        total_(std::max<std::int32_t>(pages.Header().total_page_count, 0)),
        in_file_(PagesInFile(pages, total_)),
        data_size_(pages.PageDataSize()),
        owner_(static_cast<std::size_t>(in_file_), kNoOwner),
        used_(static_cast<std::size_t>(in_file_), false),
        map_known_(static_cast<std::size_t>(in_file_), false),
        scratch_(pages, 0, kSession) {
    scratch_.AllocateBuffer();
    report_.total_pages = total_;
  }

  void Run() {
    CheckFileSize();
    CheckMaps();
    WalkDirectory();
    for (const TableListEntry& entry : tables_) WalkTable(entry);
    CheckMarks();
    CheckExtents();
  }

 private:
  // ----------------------------------------------------------- findings

  void Report(Severity severity, std::int64_t page_no, std::int32_t structure, std::int32_t code,
              std::string text) {
    report_.Add({severity, page_no, StructureName(structure), code, std::move(text)}, limit_);
  }
  void Damage(std::int64_t page_no, std::int32_t structure, std::int32_t code, std::string_view format,
              std::initializer_list<platform::FormatArg> args) {
    Report(Severity::kDamage, page_no, structure, code, EMVRException(code, format, args).what());
  }
  // An error raised by a reader of the disk layer, as damage of `structure`.
  void Failed(std::int64_t page_no, std::int32_t structure, const platform::Exception& error) {
    const auto* native = dynamic_cast<const EMVRException*>(&error);
    Report(Severity::kDamage, page_no, structure, native != nullptr ? native->NativeError() : 0,
           error.what());
  }
  template <typename Body>
  bool Guarded(std::int64_t page_no, std::int32_t structure, Body&& body) {
    try {
      body();
      return true;
    } catch (const platform::Exception& error) {
      Failed(page_no, structure, error);
      return false;
    }
  }

  std::int32_t Structure(std::string name) {
    names_.push_back(std::move(name));
    return static_cast<std::int32_t>(names_.size() - 1);
  }
  std::string StructureName(std::int32_t structure) const {
    return structure >= 0 ? names_[static_cast<std::size_t>(structure)] : "header";
  }

  // ----------------------------------------------------------- pages

  // Makes `structure` the owner of `page_no`; false (with a finding) when the
  // page cannot be its: outside the file, a map page, or owned already.
  bool Claim(std::int32_t page_no, std::int32_t structure) {
    if (page_no < 0 || page_no >= in_file_) {
      Damage(page_no, structure, pe::kPageOutOfPlace, "Page %d lies outside the %d pages of the file",
             {page_no, in_file_});
      return false;
    }
    if (geometry_.IsMapPage(page_no)) {
      Damage(page_no, structure, pe::kPageOutOfPlace, "Page %d is a free-space map page", {page_no});
      return false;
    }
    std::int32_t& owner = owner_[static_cast<std::size_t>(page_no)];
    if (owner != kNoOwner) {
      Damage(page_no, structure, pe::kPageOwnedTwice, "Page %d already belongs to %s",
             {page_no, StructureName(owner)});
      return false;
    }
    owner = structure;
    return true;
  }

  // Reads the whole page into the scratch page (decrypted and checked in an
  // encrypted file, except map pages).
  bool ReadWhole(std::int32_t page_no, std::int32_t structure) {
    // A short read keeps the buffer's bytes: none of the last page may pass
    // for this one's.
    std::fill_n(scratch_.Header(), scratch_.BufferSize(), std::uint8_t{0});
    scratch_.page_no = page_no;
    bool read = false;
    if (!Guarded(page_no, structure, [&] { read = pages_.ReadPage(scratch_); })) return false;
    if (!read) {
      Damage(page_no, structure, kReadFailed, "Error reading database file page. Page No: %d", {page_no});
    }
    return read;
  }
  const std::uint8_t* Header() const { return scratch_.Header(); }
  const std::uint8_t* Data() const { return scratch_.Data(); }

  // Reads only the plain 40-byte header into the scratch page; its first
  // byte (a lock target of direct-access files) is left out.
  bool ReadHeaderOnly(std::int32_t page_no, std::int32_t structure) {
    scratch_.page_no = page_no;
    std::uint8_t* header = scratch_.Header();
    std::fill_n(header, page_header::kPageHeaderSize, std::uint8_t{0});
    return Guarded(page_no, structure,
                   [&] { pages_.ReadPageBytes(header + 1, page_no, page_header::kPageHeaderSize - 1, 1); });
  }

  // The scratch page's header against what its structure expects.
  bool CheckKind(std::int32_t page_no, std::int32_t structure, std::uint16_t type, std::int32_t owner_table) {
    const std::uint16_t found = page_header::Type(Header());
    if (found != type) {
      Damage(page_no, structure, pe::kPageWrongKind, "Page %d is a %s, expected a %s",
             {page_no, TypeText(found), TypeText(type)});
      return false;
    }
    const std::int32_t version = page_header::Version(Header());
    if (version < 0 || version >= page_header::kVersionWrap) {
      Damage(page_no, structure, pe::kPageWrongKind, "Page %d was freed (PageVersion %d)",
             {page_no, version});
      return false;
    }
    const std::int32_t owner = page_header::OwnerTableId(Header());
    if (owner != owner_table) {
      Damage(page_no, structure, pe::kPageWrongKind, "Page %d carries owner table %d, expected %d",
             {page_no, owner, owner_table});
      return false;
    }
    return true;
  }

  // Claims a page and checks its header alone.
  bool ClaimByHeader(std::int32_t page_no, std::int32_t structure, std::uint16_t type,
                     std::int32_t owner_table) {
    return Claim(page_no, structure) && ReadHeaderOnly(page_no, structure) &&
           CheckKind(page_no, structure, type, owner_table);
  }

  // ----------------------------------------------------------- header and file

  void CheckFileSize() {
    const std::int64_t expected =
        pages_.FirstPageOffset() + std::int64_t{total_} * std::int64_t{pages_.PageSize()};
    std::int64_t size = 0;
    if (!Guarded(-1, -1, [&] { size = pages_.File().GetSize(); })) return;
    if (size == expected) return;
    const Severity severity = size < expected ? Severity::kDamage : Severity::kWarning;
    Report(severity, -1, -1, pe::kHeaderPageCounts,
           EMVRException(pe::kHeaderPageCounts,
                         "The file holds %d bytes; TotalPageCount %d pages of %d bytes need %d",
                         {size, total_, std::int32_t{pages_.PageSize()}, expected})
               .what());
  }

  // ----------------------------------------------------------- free-space maps

  void CheckMaps() {
    maps_ = Structure("free-space map");
    for (std::int64_t j = 0; geometry_.PfsPageNo(j) < in_file_; ++j) CheckPfsPage(j, maps_);
    for (std::int64_t i = 0; geometry_.EamPageNo(i) < in_file_; ++i) CheckEamPage(i, maps_);
  }

  void CheckPfsPage(std::int64_t index, std::int32_t maps) {
    const auto page_no = static_cast<std::int32_t>(geometry_.PfsPageNo(index));
    owner_[static_cast<std::size_t>(page_no)] = maps;
    if (!ReadWhole(page_no, maps) || !CheckKind(page_no, maps, kPageTypePfs, kNoOwner)) return;
    const std::int64_t first = page_no;
    const std::int64_t end = first + geometry_.P();
    std::int64_t beyond = 0;
    std::int64_t first_beyond = -1;
    for (std::int64_t n = first; n < end; ++n) {
      const std::int64_t bit = n - first;
      const bool used = (Data()[bit / 8] >> (bit % 8)) & 1;
      if (n < in_file_) {
        used_[static_cast<std::size_t>(n)] = used;
        map_known_[static_cast<std::size_t>(n)] = true;
      } else if (used && n >= total_) {
        if (first_beyond < 0) first_beyond = n;
        ++beyond;
      }
    }
    if (beyond > 0) {
      Damage(first_beyond, maps, pe::kHeaderPageCounts,
             "Page %d and %d more pages are marked used beyond TotalPageCount %d",
             {first_beyond, beyond - 1, total_});
    }
  }

  // Keeps which extents the EAM page marks full; they are compared with the
  // PFS bits once the owners are known (CheckExtents).
  void CheckEamPage(std::int64_t index, std::int32_t maps) {
    const auto page_no = static_cast<std::int32_t>(geometry_.EamPageNo(index));
    owner_[static_cast<std::size_t>(page_no)] = maps;
    if (!ReadWhole(page_no, maps) || !CheckKind(page_no, maps, kPageTypeEam, kNoOwner)) return;
    const std::int64_t first_extent = index * geometry_.X();
    for (std::int64_t x = 0; x < geometry_.X(); ++x) {
      if ((first_extent + x) * geometry_.E() >= in_file_) break;
      if ((Data()[x / 4] >> (2 * (x % 4) + 1)) & 1) full_extents_.push_back(first_extent + x);
    }
  }

  // An EAM pair that says "full" over a page that is free and owned by
  // nothing only hides that page from reuse: a warning. (A free page that a
  // structure owns is damage of the PFS bit, reported by CheckMarks.)
  void CheckExtents() {
    for (std::int64_t extent : full_extents_) {
      const std::int64_t first_page = extent * geometry_.E();
      for (std::int64_t n = first_page; n < first_page + geometry_.E(); ++n) {
        const auto at = static_cast<std::size_t>(n);
        if (n < in_file_ && (!map_known_[at] || used_[at] || owner_[at] != kNoOwner)) continue;
        Report(
            Severity::kWarning, n, maps_, pe::kPageNotMarkedUsed,
            EMVRException(pe::kPageNotMarkedUsed, "Extent %d is marked full but page %d is free", {extent, n})
                .what());
        break;
      }
    }
  }

  // ----------------------------------------------------------- internal files

  // Walks an internal file's NextPageNo chain from `start`: every page of
  // `type`, as many pages as the stored size needs, the last one ending the
  // chain with -1. Direct-access pages (never encrypted) are read raw. True
  // when the content can be read whole.
  bool WalkChain(std::int32_t start, std::uint16_t type, std::int32_t structure, bool direct) {
    InternalFileHead head;
    if (!Claim(start, structure) || !ReadChainStart(start, type, structure, direct, head)) return false;
    std::int64_t needed = InternalFilePageCount(head.stored_size, data_size_);
    std::int32_t next = page_header::NextPageNo(Header());
    // A direct-access file of one page holds a page's capacity, whatever its
    // stored size says.
    if (direct && next < 0) needed = 1;
    std::int32_t last = start;
    for (std::int64_t count = 1; count < needed; ++count) {
      if (next == -1) {
        Damage(last, structure, pe::kChainMalformed,
               "Chain ends at page %d after %d of the %d pages it needs", {last, count, needed});
        return false;
      }
      if (!Claim(next, structure)) return false;
      if (!(direct ? ReadHeaderOnly(next, structure) : ReadWhole(next, structure))) return false;
      if (!CheckKind(next, structure, type, kNoOwner)) return false;
      last = next;
      next = page_header::NextPageNo(Header());
    }
    // The content is whole; a chain that goes on is still damage, since a
    // write that lengthens or cuts the file follows it.
    if (next != -1) {
      Damage(last, structure, pe::kChainMalformed,
             "Page %d is the last page the stored size needs, but its NextPageNo is %d, not -1",
             {last, next});
    }
    return true;
  }

  // Reads the start page of a chain (its header stays in the scratch page)
  // and checks its type and head.
  bool ReadChainStart(std::int32_t start, std::uint16_t type, std::int32_t structure, bool direct,
                      InternalFileHead& head) {
    std::array<std::uint8_t, kInternalFileHeadSize> head_bytes{};
    if (direct) {
      if (!ReadHeaderOnly(start, structure) || !Guarded(start, structure, [&] {
            pages_.ReadPageBytes(head_bytes.data(), start, kInternalFileHeadSize,
                                 page_header::kPageHeaderSize);
          })) {
        return false;
      }
    } else {
      if (!ReadWhole(start, structure)) return false;
      std::copy_n(Data(), kInternalFileHeadSize, head_bytes.begin());
    }
    if (!CheckKind(start, structure, type, kNoOwner)) return false;
    head = InternalFileHead::Parse(head_bytes.data());
    return CheckHead(start, structure, head_bytes[0], head, direct);
  }

  bool CheckHead(std::int32_t start, std::int32_t structure, std::uint8_t head_size,
                 const InternalFileHead& head, bool direct) {
    if (head_size != kHeadSizeByte) {
      Damage(start, structure, pe::kChainMalformed, "Internal file at page %d: head size %d, expected %d",
             {start, std::int32_t{head_size}, std::int32_t{kHeadSizeByte}});
      return false;
    }
    const std::int64_t capacity = std::int64_t{in_file_} * data_size_;
    const bool sizes_fit = head.stored_size >= 0 && head.logical_size >= 0 && head.stored_size <= capacity;
    const bool plain_agrees = direct || head.algorithm != 0 || head.logical_size == head.stored_size;
    if (!sizes_fit || !plain_agrees) {
      Damage(start, structure, pe::kChainMalformed,
             "Internal file at page %d: StoredSize %d, LogicalSize %d, algorithm %d do not fit",
             {start, head.stored_size, head.logical_size, std::int32_t{head.algorithm}});
      return false;
    }
    return true;
  }

  // ----------------------------------------------------------- database files

  void WalkDirectory() {
    const std::int32_t directory = Structure("system directory");
    if (!WalkChain(kSystemDirectoryPageNo, kPageTypeSystemDirectory, directory, false)) return;
    TMVRSystemDirectory reader(pages_);
    if (!Guarded(kSystemDirectoryPageNo, directory, [&] { reader.Load(); })) return;
    for (const SystemDirectoryEntry& entry : reader.Entries()) {
      if (entry.kind != kEntryKindTableList && entry.kind != kEntryKindActiveSessions) {
        Damage(kSystemDirectoryPageNo, directory, pe::kChainMalformed,
               "System directory entry of unknown kind %d (start page %d)",
               {std::int32_t{entry.kind}, entry.start_page_no});
      }
    }
    const std::int32_t sessions = Structure("active sessions file");
    const std::int32_t sessions_start = reader.FindEntry(kEntryKindActiveSessions);
    if (RequireEntry(sessions_start, directory, "active sessions file")) {
      WalkChain(sessions_start, kPageTypeActiveSessionList, sessions, true);
    }
    const std::int32_t list = Structure("table list");
    const std::int32_t list_start = reader.FindEntry(kEntryKindTableList);
    if (!RequireEntry(list_start, directory, "table list") ||
        !WalkChain(list_start, kPageTypeTableList, list, false)) {
      return;
    }
    TMVRTableListFile tables(pages_);
    if (!Guarded(list_start, list, [&] {
          tables.Open(list_start);
          tables.Load();
        })) {
      return;
    }
    tables_ = tables.Entries();
    report_.table_count = static_cast<std::int32_t>(tables_.size());
  }

  bool RequireEntry(std::int32_t start, std::int32_t directory, const char* what) {
    if (start >= 0) return true;
    Damage(kSystemDirectoryPageNo, directory, pe::kChainMalformed, "The system directory names no %s",
           {what});
    return false;
  }

  // ----------------------------------------------------------- tables

  void WalkTable(const TableListEntry& entry) {
    const std::string prefix = "table '" + entry.name + "' ";
    WalkChain(entry.locks_start_page_no, kPageTypeTableLocks, Structure(prefix + "locks file"), true);
    const std::int32_t metadata = Structure(prefix + "metadata file");
    const bool metadata_sound =
        WalkChain(entry.metadata_start_page_no, kPageTypeTableMetaData, metadata, false);
    const std::int32_t state = Structure(prefix + "state file");
    const bool state_sound = WalkChain(entry.state_start_page_no, kPageTypeTableMostUpdated, state, false);
    if (!metadata_sound || !state_sound) return;
    std::unique_ptr<TMVRDiskTable> table;
    if (!Guarded(entry.metadata_start_page_no, metadata,
                 [&] { table = std::make_unique<TMVRDiskTable>(pages_, entry, kSession); })) {
      return;
    }
    const std::int32_t records = Structure(prefix + "record pages");
    WalkTree(table->RecordManager().RecordPageIndex().RootPageNo(), Structure(prefix + "record page index"),
             kPageCountSize, [&](std::int32_t page_no) {
               ClaimByHeader(page_no, records, kPageTypeTableRecord, entry.table_id);
             });
    const std::int32_t shared = Structure(prefix + "shared BLOB pages");
    if (table->BlobManager() != nullptr) {
      WalkTree(table->BlobPageIndexRoot(), Structure(prefix + "BLOB page index"), kPageCountSize,
               [&](std::int32_t page_no) { ClaimByHeader(page_no, shared, kPageTypeTableBlob, kNoOwner); });
      WalkBlobValues(*table, shared, Structure(prefix + "large BLOB values"));
    }
    CheckRecordIndexes(*table, prefix);
  }

  // Each record index is checked against the table's records, which are
  // read once for all of them; the check reaches the tree's pages through
  // the claims, so they are accounted for as the index's.
  void CheckRecordIndexes(TMVRDiskTable& table, const std::string& prefix) {
    const TMVRIndexDefs& indexes = table.IndexDefs();
    if (indexes.Count() == 0) return;
    TMVRPageManagerBTreeStore store(pages_);
    std::vector<std::unique_ptr<TMVRRecordIndexCheck>> checks;
    for (std::int32_t i = 0; i < indexes.Count(); ++i) {
      const TMVRIndexDef& index = indexes.GetIndexDef(i);
      const std::int32_t structure = Structure(prefix + "index '" + index.Name() + "'");
      auto sink = [this, structure](TMVRIndexCheckFinding f) {
        Report(f.warning ? Severity::kWarning : Severity::kDamage, f.page_no, structure, f.code,
               std::move(f.text));
      };
      auto gate = [this, structure](std::int32_t page_no) {
        return ClaimByHeader(page_no, structure, kPageTypeTableIndex, kNoOwner);
      };
      const bool defined = Guarded(index.RootPageNo, structure, [&] {
        checks.push_back(std::make_unique<TMVRRecordIndexCheck>(
            store, index, table.FieldManager(), table.RecordManager(), collation_, sink, gate));
      });
      // Without a key definition the tree's pages are still the index's.
      if (!defined) WalkTree(index.RootPageNo, structure, TMVRRecordKeyRef::kLeafDataSize, nullptr);
    }
    if (checks.empty()) return;
    std::vector<std::uint8_t> record = table.NewRecordBuffer();
    TMVRGetRecordRequest request;
    request.RecordBuffer = record;
    // Only a walk that reaches the end and meets every record the table
    // counts gives all records; the table checks report why another does not.
    bool complete = false;
    try {
      std::int64_t count = 0;
      for (table.GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
           table.GetRecord(kSession, request)) {
        for (auto& check : checks) check->AddRecord(request.RecordID, record);
        ++count;
      }
      complete = request.Result == TMVRGetResult::kEof && count == table.GetRecordCountNatural();
    } catch (const platform::Exception&) {
    }
    if (!complete) {
      for (auto& check : checks) check->SetRecordsIncomplete();
    }
    table.ReleaseRecordBuffer(record);
    for (auto& check : checks) check->Run(kSession);
  }

  // Large values are found only through the records that hold them; small
  // ones must lie on a page the BLOB page index lists.
  void WalkBlobValues(TMVRDiskTable& table, std::int32_t shared, std::int32_t large) {
    TMVRDiskBlobManager& blobs = *table.BlobManager();
    const TMVRFieldDefs& defs = table.FieldDefs();
    std::vector<std::uint8_t> record = table.NewRecordBuffer();
    TMVRGetRecordRequest request;
    request.RecordBuffer = record;
    Guarded(-1, large, [&] {
      for (table.GetRecord(kSession, request); request.Result == TMVRGetResult::kDelivered;
           table.GetRecord(kSession, request)) {
        for (std::int32_t i = 0; i < defs.Count(); ++i) {
          if (!table_types::IsBlobBaseType(defs.Field(i).BaseFieldType)) continue;
          if (!TMVRBaseFieldManager::ReadRecordField(i, defs, nullptr, record)) continue;
          const TMVRBlobReference reference = blobs.GetReference(record, i, nullptr);
          if (reference.Present()) AccountBlobValue(blobs, reference, shared, large);
        }
      }
    });
    table.ReleaseRecordBuffer(record);
  }

  void AccountBlobValue(TMVRDiskBlobManager& blobs, const TMVRBlobReference& reference, std::int32_t shared,
                        std::int32_t large) {
    // Number -1 is always a large value: its pages are walked here, so that
    // a damaged one is named. Number 255 is resolved as the reader does.
    if (reference.BlobID == -1) {
      WalkLargeBlob(reference.PageNo, large);
      return;
    }
    TMVRDiskBlobManager::StoredPages stored;
    if (!Guarded(reference.PageNo, large, [&] { stored = blobs.PagesOf(kSession, reference); })) return;
    if (!stored.large) {
      const std::int32_t page_no = reference.PageNo;
      const bool listed =
          page_no >= 0 && page_no < in_file_ && owner_[static_cast<std::size_t>(page_no)] == shared;
      if (!listed) {
        Damage(page_no, shared, pe::kPageWrongKind,
               "A record's BLOB value %d lies on page %d, which the BLOB page index does not list",
               {std::int32_t{reference.BlobID}, page_no});
      }
      return;
    }
    std::unordered_set<std::int32_t> mine;
    auto claim = [&](std::int32_t page_no) {
      if (mine.insert(page_no).second) ClaimByHeader(page_no, large, kPageTypeTableBlob, kNoOwner);
    };
    for (std::int32_t page_no : stored.data_pages) claim(page_no);
    for (std::int32_t page_no : stored.list_pages) claim(page_no);
  }

  // A large value: the first page holds the entry header and the locator of
  // the page list, which names every data page (the first page first); the
  // list runs from ListPageNo at ListOffset along NextPageNo.
  void WalkLargeBlob(std::int32_t first_page, std::int32_t large) {
    if (!Claim(first_page, large) || !ReadWhole(first_page, large) ||
        !CheckKind(first_page, large, kPageTypeTableBlob, kNoOwner)) {
      return;
    }
    const TMVRBlobEntryHeader header = TMVRBlobEntryHeader::Load(Data());
    const TMVRBlobListLocator locator = TMVRBlobListLocator::Load(Data() + TMVRBlobListLocator::kOffset);
    const std::int64_t needed =
        header.StoredSize < 0
            ? -1
            : (header.StoredSize + TMVRBlobListLocator::kDataOffset + data_size_ - 1) / data_size_;
    const char* problem = nullptr;
    if (header.BlobID != -1) {
      problem = "the first page's entry number is not -1";
    } else if (needed < 1 || needed > in_file_ || locator.DataPageCount != needed) {
      problem = "data page count";
    } else if (locator.ListOffset > data_size_) {
      problem = "list offset";
    }
    if (problem != nullptr) {
      Damage(first_page, large, pe::kLargeBlobMalformed, "Large BLOB at page %d is malformed: %s",
             {first_page, problem});
      return;
    }
    std::vector<std::int32_t> list_pages;
    const std::vector<std::int32_t> data_pages = ReadPageList(first_page, locator, large, list_pages);
    std::unordered_set<std::int32_t> mine{first_page};
    for (std::int32_t page_no : data_pages) {
      if (mine.insert(page_no).second) ClaimByHeader(page_no, large, kPageTypeTableBlob, kNoOwner);
    }
    for (std::int32_t page_no : list_pages) {
      if (mine.insert(page_no).second) Claim(page_no, large);
    }
  }

  // The data page numbers of a large value; empty (with a finding) when the
  // list is damaged. `list_pages` receives the pages the list was read from.
  std::vector<std::int32_t> ReadPageList(std::int32_t first_page, const TMVRBlobListLocator& locator,
                                         std::int32_t large, std::vector<std::int32_t>& list_pages) {
    std::vector<std::int32_t> numbers;
    std::unordered_set<std::int32_t> visited;
    std::int32_t page_no = locator.ListPageNo;
    std::int32_t offset = locator.ListOffset;
    auto malformed = [&](std::int32_t at, const char* problem) {
      Damage(at, large, pe::kLargeBlobMalformed, "Large BLOB at page %d is malformed: %s",
             {first_page, problem});
      numbers.clear();
      return numbers;
    };
    while (static_cast<std::int32_t>(numbers.size()) < locator.DataPageCount) {
      if (!visited.insert(page_no).second) return malformed(page_no, "the page list runs in a circle");
      if (page_no < 0 || page_no >= in_file_ || geometry_.IsMapPage(page_no)) {
        return malformed(page_no, "the page list leaves the file");
      }
      if (!ReadWhole(page_no, large) || !CheckKind(page_no, large, kPageTypeTableBlob, kNoOwner)) {
        numbers.clear();
        return numbers;
      }
      list_pages.push_back(page_no);
      const std::int32_t take = std::min<std::int32_t>(
          (data_size_ - offset) / 4, locator.DataPageCount - static_cast<std::int32_t>(numbers.size()));
      if (take <= 0) return malformed(page_no, "list offset");
      for (std::int32_t i = 0; i < take; ++i)
        numbers.push_back(LoadLE<std::int32_t>(Data() + offset + 4 * i));
      page_no = page_header::NextPageNo(Header());
      offset = 0;
    }
    if (numbers.empty() || numbers.front() != first_page) {
      return malformed(first_page, "the page list does not start with the first page");
    }
    return numbers;
  }

  // ----------------------------------------------------------- B-trees

  struct TreeNode {
    bool valid = false;
    bool leaf = false;
    std::int32_t left = -1;
    std::int32_t right = -1;
    std::vector<std::int32_t> children;
    std::vector<std::int32_t> keys;
  };

  struct TreeStep {
    std::int32_t page_no;
    std::int32_t depth;
  };

  // Walks a tree from its root, depth first and left to right, so that the
  // leaves come in key order. With a `visitor` the leaves are those of a page
  // index (4-byte page number keys, `leaf_data_size` bytes of count), whose
  // keys must ascend; without one (a record index whose key definition
  // cannot be built) only the pages are accounted for.
  void WalkTree(std::int32_t root, std::int32_t structure, std::int32_t leaf_data_size,
                const ListedPageVisitor& visitor) {
    if (root < 0) return;
    std::vector<TreeStep> stack{{root, 0}};
    TreeState state;
    while (!stack.empty()) {
      const TreeStep step = stack.back();
      stack.pop_back();
      if (step.depth >= kMaxTreeDepth) {
        Damage(step.page_no, structure, pe::kIndexTreeTooDeep, "Index tree deeper than %d levels at page %d",
               {kMaxTreeDepth, step.page_no});
        return;
      }
      const TreeNode node = ReadNode(step, structure, visitor != nullptr, leaf_data_size);
      if (!node.valid) {
        state.intact = false;
        continue;
      }
      CheckLinks(step, node, structure, state);
      if (!node.leaf) {
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
          stack.push_back({*child, step.depth + 1});
        }
      } else {
        VisitLeaf(step, node, structure, state, visitor);
      }
    }
    CheckLastLinks(structure, state);
  }

  // What the pages of one tree seen so far say the next ones must match.
  struct TreeState {
    struct Level {
      std::int32_t page_no = -1;  // the last page seen on the level
      std::int32_t right = -1;    // its RightPageNo
    };
    std::int32_t leaf_depth = -1;
    std::int64_t last_key = INT64_MIN;
    std::vector<Level> levels = std::vector<Level>(kMaxTreeDepth);
    bool intact = true;  // no page skipped, so the level links can be compared
  };

  // Pages of one level come left to right: each one's LeftPageNo names the
  // page before it, whose RightPageNo names it (navigation steps along them).
  void CheckLinks(const TreeStep& step, const TreeNode& node, std::int32_t structure, TreeState& state) {
    TreeState::Level& level = state.levels[static_cast<std::size_t>(step.depth)];
    const bool first = level.page_no < 0;
    const bool linked = first ? node.left == -1 : node.left == level.page_no && level.right == step.page_no;
    if (state.intact && !linked) {
      Damage(step.page_no, structure, pe::kIndexPageMalformed, "Index page %d is malformed: %s",
             {step.page_no, "neighbour links"});
      state.intact = false;
    }
    level = {step.page_no, node.right};
  }

  void CheckLastLinks(std::int32_t structure, const TreeState& state) {
    if (!state.intact) return;
    for (const TreeState::Level& level : state.levels) {
      if (level.page_no < 0 || level.right == -1) continue;
      Damage(level.page_no, structure, pe::kIndexPageMalformed, "Index page %d is malformed: %s",
             {level.page_no, "neighbour links"});
      return;
    }
  }

  // Leaves lie at one depth; page-index keys ascend along them and name the
  // pages the index lists.
  void VisitLeaf(const TreeStep& step, const TreeNode& node, std::int32_t structure, TreeState& state,
                 const ListedPageVisitor& visitor) {
    if (state.leaf_depth < 0) state.leaf_depth = step.depth;
    if (step.depth != state.leaf_depth) {
      Damage(step.page_no, structure, pe::kChainMalformed,
             "Leaf page %d lies at depth %d, other leaves at %d",
             {step.page_no, step.depth, state.leaf_depth});
    }
    for (std::int32_t key : node.keys) {
      if (key <= state.last_key) {
        Damage(step.page_no, structure, pe::kIndexKeysOutOfOrder, "Index keys do not ascend at page %d",
               {step.page_no});
        return;
      }
      state.last_key = key;
      visitor(key);
    }
  }

  // Claims and reads one tree page; not valid (with a finding) when it
  // cannot be the tree's.
  TreeNode ReadNode(const TreeStep& step, std::int32_t structure, bool page_keys,
                    std::int32_t leaf_data_size) {
    if (!Claim(step.page_no, structure) || !ReadWhole(step.page_no, structure) ||
        !CheckKind(step.page_no, structure, kPageTypeTableIndex, kNoOwner)) {
      return {};
    }
    return ParseNode(step, structure, page_keys, leaf_data_size);
  }

  // The scratch page's data area as a tree page, bounded against the page.
  TreeNode ParseNode(const TreeStep& step, std::int32_t structure, bool page_keys,
                     std::int32_t leaf_data_size) {
    TreeNode node;
    const std::uint8_t* data = Data();
    node.leaf = data[1] != 0;
    node.left = LoadLE<std::int32_t>(data + 2);
    node.right = LoadLE<std::int32_t>(data + 6);
    const bool is_root = data[0] != 0;
    const std::int32_t key_size = LoadLE<std::uint16_t>(data + 12);
    const std::int32_t count = LoadLE<std::uint16_t>(data + 14);
    const std::int32_t gap = LoadLE<std::uint16_t>(data + 16);
    const char* problem = nullptr;
    const std::int32_t reference_size = node.leaf ? leaf_data_size : TMVRBTreePage::kChildRefSize;
    const std::int64_t end =
        std::int64_t{TMVRBTreePage::kHeaderSize} + gap + std::int64_t{count} * (key_size + reference_size);
    if (is_root != (step.depth == 0)) {
      problem = step.depth == 0 ? "the root is not marked as root" : "an inner page is marked as root";
    } else if (data[11] != 0) {
      problem = "extended entries";
    } else if (key_size == 0 || (page_keys && key_size != kPageKeySize)) {
      problem = "key size";
    } else if (end > data_size_) {
      problem = "entries run past the page";
    } else if (!node.leaf && count == 0) {
      problem = "an inner page without entries";
    }
    if (problem != nullptr) {
      Damage(step.page_no, structure, pe::kIndexPageMalformed, "Index page %d is malformed: %s",
             {step.page_no, problem});
      return node;
    }
    const std::uint8_t* entry = data + TMVRBTreePage::kHeaderSize + gap;
    for (std::int32_t i = 0; i < count; ++i, entry += key_size + reference_size) {
      if (!node.leaf) {
        node.children.push_back(LoadLE<std::int32_t>(entry + key_size));
      } else if (page_keys) {
        node.keys.push_back(LoadLE<std::int32_t>(entry));
      }
    }
    node.valid = true;
    return node;
  }

  // ----------------------------------------------------------- the marks

  // Every owned page must be marked used; a used page nothing owns is
  // leaked; the highest used page must not lie beyond LastUsedPageNo.
  void CheckMarks() {
    const std::int32_t leaked = Structure("leaked");
    std::int64_t highest_used = -1;
    for (std::int32_t n = 0; n < in_file_; ++n) {
      const auto at = static_cast<std::size_t>(n);
      const bool owned = owner_[at] != kNoOwner;
      report_.owned_pages += owned ? 1 : 0;
      if (!map_known_[at]) continue;
      const bool used = used_[at];
      report_.used_pages += used ? 1 : 0;
      if (used && !geometry_.IsMapPage(n)) highest_used = n;
      if (owned && !used) {
        Damage(n, owner_[at], pe::kPageNotMarkedUsed,
               "Page %d belongs to %s but the free-space map marks it free", {n, StructureName(owner_[at])});
      } else if (used && !owned) {
        ++report_.leaked_pages;
        ReportLeak(n, leaked);
      }
    }
    const std::int32_t last_used = pages_.Header().last_used_page_no;
    if (last_used < -1 || last_used >= std::max<std::int32_t>(total_, 0)) {
      Damage(-1, -1, pe::kHeaderPageCounts, "LastUsedPageNo %d lies outside the %d pages of the file",
             {last_used, total_});
    } else if (highest_used > last_used) {
      Damage(highest_used, -1, pe::kHeaderPageCounts, "Page %d is marked used beyond LastUsedPageNo %d",
             {highest_used, last_used});
    }
  }

  void ReportLeak(std::int32_t page_no, std::int32_t leaked) {
    std::string kind = "unreadable page";
    if (ReadHeaderOnlyQuiet(page_no)) kind = TypeText(page_header::Type(Header()));
    Report(Severity::kWarning, page_no, leaked, pe::kPageLeaked,
           EMVRException(pe::kPageLeaked, "Page %d (%s) is marked used but no structure owns it",
                         {page_no, kind})
               .what());
  }

  bool ReadHeaderOnlyQuiet(std::int32_t page_no) {
    std::fill_n(scratch_.Header(), page_header::kPageHeaderSize, std::uint8_t{0});
    try {
      pages_.ReadPageBytes(scratch_.Header() + 1, page_no, page_header::kPageHeaderSize - 1, 1);
      return true;
    } catch (const platform::Exception&) {
      return false;
    }
  }

  TMVRDiskPageManager& pages_;
  TMVRIntegrityReport& report_;
  std::size_t limit_;
  const TMVRTextCollation& collation_;
  MapGeometry geometry_;
  std::int32_t total_;    // TotalPageCount
  std::int32_t in_file_;  // the pages walked: TotalPageCount cut to those the file holds
  std::int32_t data_size_;
  std::vector<std::int32_t> owner_;
  std::vector<bool> used_;
  std::vector<bool> map_known_;
  std::vector<std::int64_t> full_extents_;
  std::int32_t maps_ = -1;
  std::vector<std::string> names_;
  std::vector<TableListEntry> tables_;
  TMVRPage scratch_;
};

const TMVRTextCollation& DefaultCollation() {
  return TMVRLocaleCollation::ForLocale(TMVRLocaleCollation::kDefaultLocale);
}

}  // namespace

TMVRIntegrityChecker::TMVRIntegrityChecker(TMVRDiskPageManager& page_manager, std::size_t max_findings,
                                           const TMVRTextCollation* collation)
    : page_manager_(page_manager),
      max_findings_(max_findings),
      collation_(collation != nullptr ? *collation : DefaultCollation()) {}

TMVRIntegrityReport TMVRIntegrityChecker::Check() {
  TMVRIntegrityReport report;
  Check(report);
  return report;
}

void TMVRIntegrityChecker::Check(TMVRIntegrityReport& report) {
  Accounting(page_manager_, report, max_findings_, collation_).Run();
}

}  // namespace mvr
