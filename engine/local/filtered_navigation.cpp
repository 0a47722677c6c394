// The filtered road of TMVRLocalCursor: moves, counts and record numbers of
// a cursor with record tests (cursor_filter.h), through its record bitmap.
//
// The bitmap has a bit per record position: the record ID's number in
// natural order, or, for a cursor with an index, the entry's index position
// (record_index.h), so that walking its set bits follows the index. It is
// built by one filtered walk over the table before the first count or
// record number, and is stale once the table change counter moves. Until
// it is built, moves walk the table and test each record they meet; with a
// key range on the cursor's index, a walk from an end starts at the range's
// first (or last) entry and stops at its other end, so that it reads only
// the range's index and record pages.
#include <cstring>
#include <mutex>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/core/index/record_index.h"
#include "engine/local/local_cursor.h"
#include "engine/local/local_session.h"

namespace mvr {
namespace {

constexpr std::uint8_t kDelivered = 0, kBof = 1, kEof = 2, kNone = 3;
constexpr std::uint8_t kCurrent = 0, kNext = 1;

}  // namespace

std::int32_t TMVRLocalCursor::SessionID() const { return Session != nullptr ? Session->SessionID : 0; }

TMVRBTreeRecordIndex* TMVRLocalCursor::CursorIndex() {
  return IndexID == -1 ? nullptr : &TableData->RecordIndex(IndexID);
}

std::uint8_t TMVRLocalCursor::Fetch(std::uint8_t mode, std::uint8_t* buffer, WalkPosition& at) {
  RecordFetch fetch;
  fetch.GetMode = mode;
  fetch.IndexID = IndexID;
  fetch.RecordID = at.id;
  fetch.RecordBuffer = buffer;
  fetch.Bof = at.bof;
  fetch.Eof = at.eof;
  fetch.PositionCache = &PositionCache;
  TableData->GetRecord(SessionID(), fetch);
  at.bof = fetch.Bof;
  at.eof = fetch.Eof;
  if (fetch.Result == kDelivered) at.id = fetch.RecordID;
  return fetch.Result;
}

// From an end of a cursor with a key range on its index: the range's first
// (forward) or last entry, read into the buffer.
bool TMVRLocalCursor::SeekRangeEnd(bool forward, std::uint8_t* buffer, WalkPosition& at) {
  TMVRBTreeRecordIndex* index = CursorIndex();
  if (index == nullptr || !Filter.Range) return false;
  const auto condition = forward ? Filter.Range->LowerCondition() : Filter.Range->UpperCondition();
  if (!condition) return false;
  TMVRKeyPath path;
  if (!index->SearchCondition(SessionID(), *condition, forward, path)) {
    at.bof = !forward;
    at.eof = forward;
    return true;
  }
  at.id = index->RecordIDAt(SessionID(), path);
  at.bof = false;
  at.eof = false;
  return true;
}

// One move of the filtered walk: the next record in the mode's direction
// that passes the tests; a record beyond the key range ends the walk.
std::uint8_t TMVRLocalCursor::FilteredStep(std::uint8_t mode, std::uint8_t* buffer, WalkPosition& at) {
  const bool forward = mode == kNext;
  TMVRBTreeRecordIndex* index = CursorIndex();
  std::uint8_t result = kNone;
  if ((forward ? at.bof : at.eof) && SeekRangeEnd(forward, buffer, at)) {
    if (at.bof || at.eof) return forward ? kEof : kBof;
    result = Fetch(kCurrent, buffer, at);
    if (result != kDelivered) return result;
  } else {
    result = Fetch(mode, buffer, at);
  }
  while (result == kDelivered) {
    const auto record = RecordData(buffer);
    const int side = Filter.RangeSide(record, index);
    if (index != nullptr && (forward ? side > 0 : side < 0)) {
      at.bof = !forward;
      at.eof = forward;
      return forward ? kEof : kBof;
    }
    if (side == 0 && Filter.Passes(record, index)) return kDelivered;
    result = Fetch(mode, buffer, at);
  }
  return result;
}

// -------------------------------------------------------------- bitmap

TMVRRecordBitmap& TMVRLocalCursor::Bitmap() {
  if (!bitmap_) {
    const TMVRRecordPositions* positions = TableData != nullptr ? &TableData->RecordPositions() : nullptr;
    bitmap_ = std::make_unique<TMVRRecordBitmap>(positions);
  }
  if (!BitmapUsable()) BuildBitmap();
  return *bitmap_;
}

void TMVRLocalCursor::ResetBitmap() {
  TMVRRecordBitmap& bitmap = *bitmap_;
  bitmap.Clear();
  bitmap.IndexOrdered = IndexID != -1;
  bitmap.BuiltAtChangeCount = TableData->ChangeCount();
}

void TMVRLocalCursor::FilterChanged() {
  if (bitmap_) bitmap_->Clear();
  PositionCache.Invalidate();
}

bool TMVRLocalCursor::BitmapUsable() {
  return bitmap_ && bitmap_->Built && bitmap_->BuiltAtChangeCount == TableData->ChangeCount() &&
         bitmap_->IndexOrdered == (IndexID != -1);
}

std::optional<std::int64_t> TMVRLocalCursor::BitOf(const TMVRRecordID& id,
                                                   std::span<const std::uint8_t> record) {
  TMVRBTreeRecordIndex* index = CursorIndex();
  if (index == nullptr) return TableData->RecordPositions().RecordIDToInt64(id);
  TMVRKeyPath path;
  if (!index->FindRecordKey(SessionID(), id, path, record)) return std::nullopt;
  return index->IndexPosition(path);
}

TMVRRecordID TMVRLocalCursor::RecordAtBit(std::int64_t bit) {
  TMVRBTreeRecordIndex* index = CursorIndex();
  if (index == nullptr) return TableData->RecordPositions().Int64ToRecordID(bit);
  return index->RecordIDAtPath(SessionID(), index->PathOfPosition(bit));
}

// One filtered walk over the whole table into a scratch buffer; the
// cursor's own position and buffer are not touched.
void TMVRLocalCursor::BuildBitmap() {
  ResetBitmap();
  TMVRRecordBitmap& bitmap = *bitmap_;
  bitmap.SetSize(CheckedCast<std::int32_t>(TableData->GetRecordIDLimit(SessionID()), "record positions"));
  if (TableData->RecordCount() > 0) {
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(RecordBufferSize));
    WalkPosition at;
    const TMVRIndexPositionCache saved_cache = PositionCache;
    try {
      while (FilteredStep(kNext, scratch.data(), at) == kDelivered) {
        const auto bit = BitOf(at.id, RecordData(scratch.data()));
        if (!bit) continue;
        const std::int32_t position = CheckedCast<std::int32_t>(*bit, "record position");
        if (position >= bitmap.Bits().BitCount()) bitmap.SetSize(CheckedAdd<std::int32_t>(position, 1));
        bitmap.Bits().SetBit(position, true);
      }
    } catch (...) {
      TableData->ReleaseBlobs(scratch.data());
      PositionCache = saved_cache;
      throw;
    }
    TableData->ReleaseBlobs(scratch.data());
    PositionCache = saved_cache;
  }
  bitmap.Built = true;
}

// A move through the bitmap: the next or previous set bit from the current
// record (or from an end), then the record read.
std::uint8_t TMVRLocalCursor::BitmapStep(std::uint8_t mode, WalkPosition& at) {
  const bool forward = mode == kNext;
  TMVRBitsArray& bits = bitmap_->Bits();
  std::optional<std::int32_t> from;
  if (!(forward ? at.bof : at.eof)) {
    // The buffer the dataset hands over is the one to fill, not the
    // current record; an index position needs that record's values.
    std::vector<std::uint8_t> current(static_cast<std::size_t>(RecordBufferSize));
    if (IndexID != -1) {
      WalkPosition reread{at.id, false, false};
      const std::uint8_t found = Fetch(kCurrent, current.data(), reread);
      TableData->ReleaseBlobs(current.data());
      if (found != kDelivered) return kNone;
    }
    const auto bit = BitOf(at.id, RecordData(current.data()));
    if (!bit) return kNone;
    // A position beyond the bits lies after every set one.
    if (*bit >= bits.BitCount()) {
      if (forward) {
        at.eof = true;
        at.bof = false;
        return kEof;
      }
      from = std::nullopt;
    } else {
      from = static_cast<std::int32_t>(*bit);
    }
  }
  const auto found = bits.FindSetBit(from, forward);
  if (!found) {
    at.bof = !forward;
    at.eof = forward;
    return forward ? kEof : kBof;
  }
  at.id = RecordAtBit(*found);
  at.bof = false;
  at.eof = false;
  return Fetch(kCurrent, CurrentBuffer, at);
}

std::uint8_t TMVRLocalCursor::FilteredGetRecord(std::uint8_t mode) {
  WalkPosition at{CurrentRecordID, IsBOF, IsEOF};
  std::uint8_t result = kNone;
  if (mode == kCurrent) {
    result = Fetch(kCurrent, CurrentBuffer, at);
    // A record that fails its tests is not there for this cursor.
    if (result == kDelivered && !Filter.Passes(RecordData(CurrentBuffer), CursorIndex())) return kNone;
  } else if (BitmapUsable()) {
    result = BitmapStep(mode, at);
  } else {
    result = FilteredStep(mode, CurrentBuffer, at);
  }
  IsBOF = at.bof;
  IsEOF = at.eof;
  if (result == kDelivered) CurrentRecordID = at.id;
  return result;
}

void TMVRLocalCursor::RecordWritten(const TMVRRecordID& id, std::span<const std::uint8_t> record,
                                    std::int32_t change_count_before) {
  if (!bitmap_ || !bitmap_->Built) return;
  if (bitmap_->IndexOrdered) {
    bitmap_->Clear();  // positions of a changed tree are not the old ones
    return;
  }
  const std::int64_t position = TableData->RecordPositions().RecordIDToInt64(id);
  if (position >= bitmap_->Bits().BitCount()) {
    bitmap_->SetSize(CheckedCast<std::int32_t>(CheckedAdd<std::int64_t>(position, 1), "record position"));
  }
  bitmap_->SetRecord(id, Filter.Passes(record, CursorIndex()));
  // The bitmap is in step with this change, so the counter it moved does
  // not make it stale.
  if (bitmap_->BuiltAtChangeCount == change_count_before)
    bitmap_->BuiltAtChangeCount = TableData->ChangeCount();
}

void TMVRLocalCursor::RecordDeleted(const TMVRRecordID& id, std::int32_t change_count_before) {
  if (!bitmap_ || !bitmap_->Built) return;
  if (bitmap_->IndexOrdered) {
    bitmap_->Clear();
    return;
  }
  const std::int64_t position = TableData->RecordPositions().RecordIDToInt64(id);
  if (position < bitmap_->Bits().BitCount()) bitmap_->SetRecord(id, false);
  if (bitmap_->BuiltAtChangeCount == change_count_before)
    bitmap_->BuiltAtChangeCount = TableData->ChangeCount();
}

}  // namespace mvr
