/*
 * Drives a data source through opening, navigation and closing. Records are read by Fetch, which
 * fills scratch_ and swaps it with active_ only on success, so a failed read leaves the active
 * record as it was. The navigation methods then set has_record_, bof_ and eof_ from the outcome.
 * An error while opening ends in the same DoClose as a normal close.
 */
#include "platform/dataset.h"

#include <utility>

#include "platform/format.h"

namespace platform {

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

// A derived data source closes itself in its own destructor, while its
// operations still exist; here only the buffers could be left.
TDataSet::~TDataSet() { FreeBuffers(); }

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    DoOpen();
  } else {
    DoClose();
  }
}

void TDataSet::DoOpen() {
  state_ = TDataSetState::dsOpening;
  try {
    OpenCursor();
    // Set only once OpenCursor has returned. If it throws halfway, DoClose depends on
    // IsCursorOpen() to tell whether there is still a cursor to close.
    cursor_acquired_ = true;
    active_ = AllocRecordBuffer();
    scratch_ = AllocRecordBuffer();
    InternalInitRecord(active_);
    InternalInitRecord(scratch_);
    state_ = TDataSetState::dsBrowse;
    First();
  } catch (...) {
    // DoClose is noexcept, so the original error reaches the caller with the dataset already
    // inactive.
    DoClose();
    throw;
  }
}

void TDataSet::DoClose() noexcept {
  FreeBuffers();
  if (cursor_acquired_ || IsCursorOpen()) {
    cursor_acquired_ = false;
    try {
      CloseCursor();
    } catch (...) {
      // Closing releases what it can; a failing release must not keep the
      // dataset half open.
    }
  }
  DestroyFields();
  has_record_ = false;
  bof_ = eof_ = true;
  state_ = TDataSetState::dsInactive;
}

void TDataSet::FreeBuffers() noexcept {
  try {
    // If allocating the second buffer threw, scratch_ is still null and only active_ is freed.
    if (scratch_ != nullptr) FreeRecordBuffer(scratch_);
    if (active_ != nullptr) FreeRecordBuffer(active_);
  } catch (...) {
  }
  scratch_ = active_ = nullptr;
}

void TDataSet::OpenCursor() { InternalOpen(); }

void TDataSet::CloseCursor() { InternalClose(); }

bool TDataSet::Fetch(TGetMode mode) {
  // The beginning, the end and grError all come back as false; callers cannot tell them apart.
  if (GetRecord(scratch_, mode, true) != TGetResult::grOK) return false;
  std::swap(active_, scratch_);
  return true;
}

void TDataSet::First() {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  InternalFirst();
  has_record_ = Fetch(TGetMode::gmNext);
  // An empty dataset ends up with both flags true. Otherwise bof_ stays true on the first record
  // until Next succeeds.
  bof_ = true;
  eof_ = !has_record_;
}

void TDataSet::Next() {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  if (eof_) return;
  if (Fetch(TGetMode::gmNext)) {
    bof_ = false;
  } else {
    // has_record_ is left alone, so the last record stays active. With three records, First and
    // two calls of Next reach the third; one more call sets eof_ while ActiveBuffer() still
    // returns that record.
    eof_ = true;
  }
}

void TDataSet::InternalLast() { DatabaseError("Operation not supported"); }

void TDataSet::Last() {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  InternalLast();
  has_record_ = Fetch(TGetMode::gmPrior);
  eof_ = true;
  bof_ = !has_record_;
}

void TDataSet::Prior() {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  if (bof_) return;
  if (Fetch(TGetMode::gmPrior)) {
    eof_ = false;
  } else {
    bof_ = true;
  }
}

void TDataSet::FetchCurrent() {
  has_record_ = Fetch(TGetMode::gmCurrent);
  bof_ = !has_record_;
  eof_ = !has_record_;
}

void TDataSet::Refresh() {
  if (!Active() || !has_record_) return;
  Fetch(TGetMode::gmCurrent);
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* field = FindField(name);
  if (field == nullptr) DatabaseError(Format("Field '%s' not found", {name}));
  return *field;
}

TBookmark TDataSet::GetBookmark() {
  if (!has_record_) return {};
  TBookmark bookmark(static_cast<std::size_t>(BookmarkSize()));
  GetBookmarkData(active_, bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  // InternalGotoBookmark gets a bare pointer without a length, so the size has to be checked here.
  if (bookmark.size() != static_cast<std::size_t>(BookmarkSize())) DatabaseError("Invalid bookmark");
  InternalGotoBookmark(bookmark.data());
  has_record_ = Fetch(TGetMode::gmCurrent);
  bof_ = false;
  eof_ = !has_record_;
}

void TDataSet::CreateFields() {
  fields_.Clear();
  for (std::int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef& def = field_defs_.Items(i);
    fields_.Add(std::make_unique<TField>(*this, def.Name, def.DataType, def.Size, def.FieldNo));
  }
}

}  // namespace platform
