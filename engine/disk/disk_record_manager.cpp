#include "engine/disk/disk_record_manager.h"

#include <cstring>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/stream_io.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "engine/core/page_types.h"

namespace mvr {

// The index works on store_, so store_ must be built first; the member order in the class ensures
// that. The index has no root yet: LoadIndexRoot or a CreateRoot call on it supplies one.
TMVRDiskRecordManager::TMVRDiskRecordManager(TMVRPageManager& page_manager,
                                             TMVRBaseFieldManager& field_manager, std::int32_t table_id)
    : page_manager_(page_manager),
      field_manager_(field_manager),
      table_id_(table_id),
      store_(page_manager),
      index_(std::make_unique<TMVRBTreeRecordPageIndex>(store_)) {}

// Derives the slots per page from the page's data size and the stored record size, and gives the
// index the same figure so that both agree on when a page is full. The counters go back to zero,
// so a LoadState made before this call would be lost. The index root is left alone and may be
// loaded earlier.
void TMVRDiskRecordManager::Initialize(std::int32_t record_buffer_size, std::int32_t stored_record_size,
                                       std::int32_t field_count) {
  record_buffer_size_ = record_buffer_size;
  geometry_ = TMVRRecordPageGeometry::For(page_manager_.PageDataSize(), stored_record_size);
  index_->SetRecordsPerPage(geometry_.RecordsPerPage);
  scratch_.assign(static_cast<std::size_t>(stored_record_size), 0);
  autoinc_values_.assign(static_cast<std::size_t>(field_count), 0);
  record_count_ = 0;
  change_count_ = 0;
}

// Callers that pass kAnyPageType test the page with IsValidRecordPage themselves, so that a lost
// position can become a result.
PageRef TMVRDiskRecordManager::Fetch(std::int32_t session, std::int32_t page_no, std::uint16_t type) {
  return PageRef::Get(page_manager_, session, page_no, true, type);
}

// With the strict check off or the relaxed check on, a page passes unread. Otherwise it needs a
// version no higher than kVersionWrap, the record page type and this table's id. The relaxed
// callback is asked on each call, so switching it takes effect at once, and an unset callback
// counts as off.
bool TMVRDiskRecordManager::IsValidRecordPage(const TMVRPage& page) const {
  if (!strict_page_check_ || (relaxed_check_ && relaxed_check_())) return true;
  const std::uint8_t* header = page.Header();
  return page_header::Version(header) <= page_header::kVersionWrap &&
         page_header::Type(header) == kPageTypeTableRecord && page_header::OwnerTableId(header) == table_id_;
}

// ------------------------------------------------------------- write road

bool TMVRDiskRecordManager::InsertRecord(std::int32_t session, std::span<const std::uint8_t> record,
                                         TMVRRecordID& id) {
  // Errors pass on with their own codes: a damaged page or a refused
  // allocation must reach the caller as what it is.
  std::int32_t page_no = -1;
  PageRef page;
  if (index_->FindPageWithRoom(session, page_no)) {
    page = Fetch(session, page_no, kPageTypeTableRecord);
  } else {
    // A new page must carry the table id before it is used: under the strict check
    // IsValidRecordPage turns down a page with another owner, and RebuildPageIndex would then
    // leave its records out.
    page = PageRef::Add(page_manager_, session, kPageTypeTableRecord);
    page_header::SetOwnerTableId(page->Header(), table_id_);
    std::memset(page->Data(), 0, page->PageDataSize());
    page_no = page->page_no;
  }
  // scratch_ is shared by reads and writes, so its content holds only until the next conversion or
  // read.
  field_manager_.BufferToStored(record, scratch_);
  TMVRSmallRecordPage records(page, geometry_);
  id = records.AddRecord(scratch_);
  // The page reference is given up before the index looks for its own pages; page_no keeps what
  // the index needs.
  page.Release();
  // The same call serves a page the index knows and one just added, which enters the index here
  // with a count of 1.
  index_->AddRecords(session, page_no, 1);
  ++record_count_;
  BumpChangeCount();
  return true;
}

// The record keeps its page and slot, so neither the index nor the record count changes. A refused
// write returns false and leaves the change counter as it was.
bool TMVRDiskRecordManager::UpdateRecord(std::int32_t session, std::span<const std::uint8_t> record,
                                         const TMVRRecordID& id) {
  field_manager_.BufferToStored(record, scratch_);
  PageRef page = Fetch(session, id.PageNo, kPageTypeTableRecord);
  TMVRSmallRecordPage records(page, geometry_);
  if (!records.WriteRecord(scratch_, id)) return false;
  BumpChangeCount();
  return true;
}

bool TMVRDiskRecordManager::DeleteRecord(std::int32_t session, const TMVRRecordID& id) {
  PageRef page = Fetch(session, id.PageNo, kPageTypeTableRecord);
  TMVRSmallRecordPage records(page, geometry_);
  if (!records.RemoveRecord(id)) return false;
  // The rest is counted while the page is still held, because the page may be freed below. A page
  // going from 3 records to 2 stays and gets the count 2; one going from 1 to 0 is freed and the
  // index is given 0.
  const std::int64_t left = records.CountRecords();
  page.Release();
  --record_count_;
  BumpChangeCount();
  if (left == 0) page_manager_.RemovePage(session, id.PageNo);
  index_->SetRecordCount(session, id.PageNo, static_cast<std::int32_t>(left));
  return true;
}

void TMVRDiskRecordManager::EmptyTable(std::int32_t session) {
  std::vector<std::int32_t> pages;
  TMVRKeyPath path;
  for (bool more = index_->First(session, path); more; more = index_->Next(session, path)) {
    pages.push_back(index_->GetKey(session, path));
  }
  // A listed page that is not the table's is damage: freeing it would take
  // another table's page.
  for (std::int32_t page : pages) {
    if (!IsValidRecordPage(*Fetch(session, page, kAnyPageType))) RaiseListedPageInvalid(page);
  }
  for (std::int32_t page : pages) page_manager_.RemovePage(session, page);
  index_->ClearTree(session);
  record_count_ = 0;
  change_count_ = 0;
}

// ------------------------------------------------------------ navigation

void TMVRDiskRecordManager::Deliver(TMVRSmallRecordPage& page, const TMVRRecordID& id,
                                    TMVRGetRecordRequest& request, std::int32_t vanished_code) {
  // An empty RecordBuffer asks for the position only, and the record is then not read. Otherwise a
  // failed read raises the code the caller chose for its kind of step.
  if (!request.RecordBuffer.empty()) {
    if (!page.ReadRecord(id, scratch_)) throw EMVRException(vanished_code, "Record not found");
    field_manager_.StoredToBuffer(scratch_, request.RecordBuffer);
  }
  request.RecordID = id;
  request.Result = TMVRGetResult::kDelivered;
  // Clearing both flags makes the next request step on from RecordID. If Bof stayed set, a forward
  // loop would deliver the first record again and again.
  request.Bof = false;
  request.Eof = false;
}

// An empty table answers EOF whatever the mode, so the steps below can count on at least one
// record by the counter. Bof is tested before Eof: a request with both set starts from the front.
void TMVRDiskRecordManager::GetRecord(std::int32_t session, TMVRGetRecordRequest& request) {
  if (record_count_ == 0) {
    request.Result = TMVRGetResult::kEof;
  } else if (request.Bof) {
    GoFirst(session, request);
  } else if (request.Eof) {
    GoLast(session, request);
  } else if (request.GetMode == TMVRGetMode::kNext) {
    GoNext(session, request);
  } else if (request.GetMode == TMVRGetMode::kPrior) {
    GoPrior(session, request);
  } else {
    ReadCurrent(session, request);
  }
}

// Before the first record there is no current one, and a step back stays at BOF; only a step
// forward reads. If the index has no page, or its first page fails the check, the result stays
// kNone.
void TMVRDiskRecordManager::GoFirst(std::int32_t session, TMVRGetRecordRequest& request) {
  if (request.GetMode == TMVRGetMode::kCurrent) {
    request.Result = TMVRGetResult::kNone;
    return;
  }
  if (request.GetMode == TMVRGetMode::kPrior) {
    request.Result = TMVRGetResult::kBof;
    return;
  }
  std::int32_t page_no = -1;
  request.Result = TMVRGetResult::kNone;
  if (!index_->FirstPage(session, page_no)) return;
  PageRef page = Fetch(session, page_no, kAnyPageType);
  if (!IsValidRecordPage(*page)) return;
  TMVRSmallRecordPage records(page, geometry_);
  Deliver(records, records.FirstRecord(), request, 20145);
}

// Mirror of GoFirst: from behind the last record only a step back reads. GoPrior also comes here
// when its own position is lost.
void TMVRDiskRecordManager::GoLast(std::int32_t session, TMVRGetRecordRequest& request) {
  if (request.GetMode == TMVRGetMode::kCurrent) {
    request.Result = TMVRGetResult::kNone;
    return;
  }
  if (request.GetMode == TMVRGetMode::kNext) {
    request.Result = TMVRGetResult::kEof;
    return;
  }
  std::int32_t page_no = -1;
  request.Result = TMVRGetResult::kNone;
  if (!index_->LastPage(session, page_no)) return;
  PageRef page = Fetch(session, page_no, kAnyPageType);
  if (!IsValidRecordPage(*page)) return;
  TMVRSmallRecordPage records(page, geometry_);
  Deliver(records, records.LastRecord(), request, 20147);
}

void TMVRDiskRecordManager::RaiseListedPageInvalid(std::int32_t page_no) const {
  throw EMVRException(20292,
                      "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex lists page %d, which "
                      "is not a record page of table %d",
                      {page_no, table_id_});
}

// EOF is set first and stands unless a record is delivered. With pages 7 and 12 listed and the
// position on the last record of page 7, NextRecord finds nothing more, NextPage gives 12 and the
// first record there is delivered.
void TMVRDiskRecordManager::GoNext(std::int32_t session, TMVRGetRecordRequest& request) {
  request.Result = TMVRGetResult::kEof;
  const std::int32_t current = request.RecordID.PageNo;
  {
    PageRef page = Fetch(session, current, kAnyPageType);
    if (!IsValidRecordPage(*page)) {
      // A page another session emptied and freed has left the index: the
      // position is lost and the walk ends. A page the index still lists is
      // damage, and a walk must not pass for the end of the table.
      TMVRKeyPath path;
      if (index_->FindPage(session, current, path)) RaiseListedPageInvalid(current);
      return;
    }
    TMVRSmallRecordPage records(page, geometry_);
    // The step works on a copy, so the request keeps its old position until Deliver succeeds.
    TMVRRecordID id = request.RecordID;
    if (records.NextRecord(id)) {
      Deliver(records, id, request, 20145);
      return;
    }
  }
  std::int32_t next = -1;
  if (!index_->NextPage(session, current, next)) return;
  PageRef page = Fetch(session, next, kPageTypeTableRecord);
  if (!IsValidRecordPage(*page)) RaiseListedPageInvalid(next);
  TMVRSmallRecordPage records(page, geometry_);
  Deliver(records, records.FirstRecord(), request, 20146);
}

// Unlike GoNext, a position on a page that fails the check does not end the walk: it resumes from
// the last record of the table. BOF is the answer only when the current page is good and nothing
// lies before the position.
void TMVRDiskRecordManager::GoPrior(std::int32_t session, TMVRGetRecordRequest& request) {
  request.Result = TMVRGetResult::kNone;
  const std::int32_t current = request.RecordID.PageNo;
  bool valid = false;
  {
    PageRef page = Fetch(session, current, kAnyPageType);
    valid = IsValidRecordPage(*page);
    if (valid) {
      request.Result = TMVRGetResult::kBof;
      TMVRSmallRecordPage records(page, geometry_);
      TMVRRecordID id = request.RecordID;
      if (records.PriorRecord(id)) {
        Deliver(records, id, request, 20147);
        return;
      }
    }
  }
  if (valid) {
    std::int32_t prior = -1;
    if (index_->PriorPage(session, current, prior)) {
      PageRef page = Fetch(session, prior, kPageTypeTableRecord);
      if (!IsValidRecordPage(*page)) RaiseListedPageInvalid(prior);
      TMVRSmallRecordPage records(page, geometry_);
      Deliver(records, records.LastRecord(), request, 20148);
    }
  }
  // kNone is left only if the current page failed the check, since a good page has set BOF or
  // delivered by now. The mode must be kPrior for GoLast to read a record.
  if (request.Result == TMVRGetResult::kNone) {
    request.GetMode = TMVRGetMode::kPrior;
    GoLast(session, request);
  }
}

// A stale position gives kNone here and raises nothing: the page must pass the check and the slot
// must be occupied before the record is read.
void TMVRDiskRecordManager::ReadCurrent(std::int32_t session, TMVRGetRecordRequest& request) {
  request.Result = TMVRGetResult::kNone;
  PageRef page = Fetch(session, request.RecordID.PageNo, kAnyPageType);
  if (!IsValidRecordPage(*page)) return;
  TMVRSmallRecordPage records(page, geometry_);
  if (!records.Occupied(request.RecordID.Slot)) return;
  Deliver(records, request.RecordID, request, 20145);
}

std::int64_t TMVRDiskRecordManager::GetApproximateRecordNo(std::int32_t /*session*/,
                                                           const TMVRRecordID& /*id*/) {
  // Takes the middle of the table for any record, without reading a page: 101 records give 50.
  return record_count_ / 2;
}

// ------------------------------------------------------ record numbers

TMVRRecordID TMVRDiskRecordManager::GotoRecordNo(std::int32_t session, std::int64_t record_no) {
  std::int32_t page_no = -1;
  std::int32_t position = 0;
  index_->RecordNoToPosition(session, record_no - 1, page_no, position);
  return RecordOnPage(session, page_no, position);
}

TMVRRecordID TMVRDiskRecordManager::RecordOnPage(std::int32_t session, std::int32_t page_no,
                                                 std::int32_t position) {
  PageRef page = Fetch(session, page_no, kPageTypeTableRecord);
  TMVRSmallRecordPage records(page, geometry_);
  return records.RecordAt(position);
}

std::int64_t TMVRDiskRecordManager::GetRecordNo(std::int32_t session, const TMVRRecordID& id) {
  // Counts the records ahead of this one on its page, lets the page go, then has the index add the
  // pages before it. A record with 1 ahead of it, on a page that follows one of 3 records, is
  // number 3 + 1 + 1 = 5.
  std::int32_t before = 0;
  {
    PageRef page = Fetch(session, id.PageNo, kPageTypeTableRecord);
    TMVRSmallRecordPage records(page, geometry_);
    before = records.CountRecordsBefore(id);
  }
  return index_->PositionToRecordNo(session, id.PageNo, before) + 1;
}

// Relies on the pages alone: the old tree is dropped and the record count is summed up anew from
// the pages found. The caller must save the new root and state, and commit or roll back.
void TMVRDiskRecordManager::RebuildPageIndex(std::int32_t session, std::int32_t total_page_count,
                                             const std::function<bool(std::int32_t)>& page_is_used) {
  index_->ClearTree(session);
  record_count_ = 0;
  // Page 0 is left out of the scan.
  for (std::int32_t page_no = 1; page_no < total_page_count; ++page_no) {
    if (!page_is_used(page_no)) continue;
    std::int64_t count = 0;
    try {
      PageRef page = Fetch(session, page_no, kPageTypeTableRecord);
      if (!IsValidRecordPage(*page)) continue;
      TMVRSmallRecordPage records(page, geometry_);
      count = records.CountRecords();
    } catch (const EMVRException&) {
      continue;  // pages that fail to load are not the table's
    }
    // Pages without records are not listed, so navigation can expect a record on each page listed
    // here.
    if (count == 0) continue;
    index_->AddRecords(session, page_no, static_cast<std::int32_t>(count));
    record_count_ += count;
  }
}

// Walks the index, so a record page missing from it goes unnoticed. The first mismatch ends the
// check with an exception.
std::int64_t TMVRDiskRecordManager::VerifyRecordPages(std::int32_t session) {
  std::int64_t pages = 0;
  TMVRKeyPath path;
  for (bool more = index_->First(session, path); more; more = index_->Next(session, path), ++pages) {
    const std::int32_t page_no = index_->GetKey(session, path);
    const std::uint16_t listed = index_->GetCount(session, path);
    PageRef page = Fetch(session, page_no, kPageTypeTableRecord);
    TMVRSmallRecordPage records(page, geometry_);
    if (!IsValidRecordPage(*page) || records.CountRecords() != listed) {
      throw EMVRException(project_errors::kIndexPageMalformed, "Index page %d is malformed: %s",
                          {page_no, "record page and record page index disagree"});
    }
  }
  return pages;
}

// -------------------------------------------------------------- persisted

void TMVRDiskRecordManager::LoadIndexRoot(platform::TStream& stream) {
  index_->SetRoot(metadata_io::Read<std::int32_t>(stream, project_errors::kReadPageIndexRoots));
}

void TMVRDiskRecordManager::SaveIndexRoot(platform::TStream& stream) const {
  metadata_io::Write<std::int32_t>(stream, index_->RootPageNo(), project_errors::kWritePageIndexRoots);
}

// Reads from offset and moves it on, so the record manager's part can follow the field counters in
// one buffer. SaveState must append in this same order.
void TMVRDiskRecordManager::LoadState(const std::uint8_t* buffer, std::int32_t size, std::int32_t& offset) {
  TMVRStateBuffer state(buffer, size);
  change_count_ = state.ReadInt32(offset, "the change counter");
  record_count_ = state.ReadInt32(offset, "the record count");
}

void TMVRDiskRecordManager::SaveState(std::vector<std::uint8_t>& out) const {
  TMVRStateBuffer::AppendInt32(out, change_count_);
  TMVRStateBuffer::AppendInt32(out, static_cast<std::int32_t>(static_cast<std::uint32_t>(record_count_)));
}

}  // namespace mvr
