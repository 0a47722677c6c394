/*
 * Keeps one count per page number in a B+ tree, and from these counts finds a page with room or
 * converts between record numbers and positions. A search or walk fills a path, and the path then
 * serves to read or change the count it stands on. The derived classes supply HasRoom, which
 * steers both the search for room and the check in AddAmount. Record numbers are not stored: they
 * follow from adding up counts in page number order, so a wrong count shifts the numbers of all
 * later pages.
 */
#include "engine/core/btree/page_index.h"

#include "engine/common/byte_order.h"
#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"

namespace mvr {
namespace {

// The widths of PageKey and Count must match the 4-byte key and 2-byte leaf data declared by
// TMVRPageKeyRef.
struct PageKey {
  std::uint8_t bytes[4];
  explicit PageKey(std::int32_t page_no) { StoreLE(bytes, page_no); }
};

struct Count {
  std::uint8_t bytes[2];
  explicit Count(std::uint16_t value) { StoreLE(bytes, value); }
};

}  // namespace

TMVRBTreePageIndex::TMVRBTreePageIndex(TMVRBTreePageStore& store)
    : TMVRBTree(store, std::make_unique<TMVRPageKeyRef>()) {}

std::uint16_t TMVRBTreePageIndex::GetCount(std::int32_t session, const TMVRKeyPath& path) {
  std::uint8_t data[2];
  ReadEntry(session, path, nullptr, data, 20103);
  return LoadLE<std::uint16_t>(data);
}

void TMVRBTreePageIndex::SetCount(std::int32_t session, const TMVRKeyPath& path, std::uint16_t value) {
  Count count(value);
  WriteLeafData(session, path, count.bytes, 20107);
}

std::int32_t TMVRBTreePageIndex::GetKey(std::int32_t session, const TMVRKeyPath& path) {
  std::uint8_t key[4];
  ReadEntry(session, path, key, nullptr, 20108);
  return LoadLE<std::int32_t>(key);
}

bool TMVRBTreePageIndex::FindPage(std::int32_t session, std::int32_t page_no, TMVRKeyPath& path) {
  PageKey key(page_no);
  // No reference is passed because the leaf data is a count, not an identity; the page number
  // alone selects the entry.
  return Find(session, key.bytes, nullptr, path);
}

bool TMVRBTreePageIndex::ScanLeaf(std::int32_t session, const TMVRKeyPath& path, bool backward,
                                  std::int32_t amount, std::int32_t& page_no) {
  // Only the path's leaf page number is used, not its index. The leaf is fetched once and its
  // entries are read in place, instead of through one ReadEntry call each.
  Held leaf = Fetch(session, path.Leaf().page_no);
  const std::int32_t count = leaf.page.EntryCount();
  for (std::int32_t i = 0; i < count; ++i) {
    // Backward with 3 entries visits 2, 1, 0.
    const std::int32_t at = backward ? count - 1 - i : i;
    if (HasRoom(LoadLE<std::uint16_t>(leaf.page.Reference(at)), amount)) {
      page_no = LoadLE<std::int32_t>(leaf.page.Key(at));
      return true;
    }
  }
  return false;
}

// False does not prove that every page is full, because leaves between the last and the first are
// not looked at. page_no is left untouched in that case.
bool TMVRBTreePageIndex::FindPageWithRoom(std::int32_t session, std::int32_t amount, std::int32_t& page_no) {
  TMVRKeyPath path;
  if (!Last(session, path)) return false;
  if (ScanLeaf(session, path, true, amount, page_no)) return true;
  if (!First(session, path)) return false;
  return ScanLeaf(session, path, false, amount, page_no);
}

void TMVRBTreePageIndex::AddAmount(std::int32_t session, std::int32_t amount, std::int32_t page_no) {
  TMVRKeyPath path;
  if (FindPage(session, page_no, path)) {
    const std::uint16_t count = GetCount(session, path);
    // Tested before SetCount, so a full page raises with its count unchanged.
    if (!HasRoom(count, amount)) throw EMVRException(20106, "Cannot add data item to page. Page is full");
    SetCount(session, path,
             CheckedCast<std::uint16_t>(CheckedAdd<std::int32_t>(count, amount), "page count"));
    return;
  }
  PageKey key(page_no);
  Count count(CheckedCast<std::uint16_t>(amount, "page count"));
  Insert(session, key.bytes, count.bytes);
}

void TMVRBTreePageIndex::SubtractAmount(std::int32_t session, std::int32_t amount, std::int32_t new_value,
                                        std::int32_t page_no) {
  // Checked ahead of the search so that an index without a root reports 20110 and not 20111.
  if (RootPageNo() < 0) throw EMVRException(20110, "Invalid page number");
  TMVRKeyPath path;
  if (!FindPage(session, page_no, path)) throw EMVRException(20111, "Invalid page number");
  std::int32_t result = new_value;
  // A negative new_value selects subtraction. With 5 stored, an amount of 2 leaves 3, an amount of
  // 5 gives 0 and removes the page, and an amount of 6 raises 20112, just as a stored 0 does. A
  // new_value of 0 or more replaces the count without reading the old one.
  if (result < 0) {
    const std::uint16_t stored = GetCount(session, path);
    if (stored == 0) throw EMVRException(20112, "Index error: page is empty");
    result = stored - amount;
    if (result < 0) throw EMVRException(20112, "Index error: page is empty");
  }
  // A page whose count reaches 0 leaves the index, so walks and searches for room no longer meet
  // it.
  if (result == 0) {
    PageKey key(page_no);
    Delete(session, key.bytes, nullptr);
    return;
  }
  SetCount(session, path, CheckedCast<std::uint16_t>(result, "page count"));
}

// Summed in 64 bits, as many uint16 counts can exceed 32 bits. The cost grows with the number of
// listed pages.
std::int64_t TMVRBTreePageIndex::TotalCount(std::int32_t session) {
  std::int64_t total = 0;
  TMVRKeyPath path;
  for (bool more = First(session, path); more; more = Next(session, path)) total += GetCount(session, path);
  return total;
}

// ------------------------------------------------------------ record pages

bool TMVRBTreeRecordPageIndex::HasRoom(std::uint16_t count, std::int32_t /*amount*/) const {
  // The limit starts at 0, so no page has room until SetRecordsPerPage is called. With a limit of
  // 10, a count of 9 has room and 10 has none.
  return count < records_per_page_;
}

bool TMVRBTreeRecordPageIndex::FirstPage(std::int32_t session, std::int32_t& page_no) {
  TMVRKeyPath path;
  if (!First(session, path)) return false;
  page_no = GetKey(session, path);
  return true;
}

bool TMVRBTreeRecordPageIndex::LastPage(std::int32_t session, std::int32_t& page_no) {
  TMVRKeyPath path;
  if (!Last(session, path)) return false;
  page_no = GetKey(session, path);
  return true;
}

bool TMVRBTreeRecordPageIndex::NextPage(std::int32_t session, std::int32_t page_no,
                                        std::int32_t& next_page_no) {
  TMVRKeyPath path;
  if (!FindPage(session, page_no, path)) throw EMVRException(20104, "Invalid page number");
  return NextPageFrom(session, path, next_page_no);
}

bool TMVRBTreeRecordPageIndex::NextPageFrom(std::int32_t session, TMVRKeyPath& path,
                                            std::int32_t& next_page_no) {
  // The key is read only after the step succeeded; at the last page next_page_no keeps its old
  // value.
  if (!Next(session, path)) return false;
  next_page_no = GetKey(session, path);
  return true;
}

bool TMVRBTreeRecordPageIndex::PriorPage(std::int32_t session, std::int32_t page_no,
                                         std::int32_t& prior_page_no) {
  TMVRKeyPath path;
  if (!FindPage(session, page_no, path)) throw EMVRException(20105, "Invalid page number");
  if (!Prior(session, path)) return false;
  prior_page_no = GetKey(session, path);
  return true;
}

bool TMVRBTreeRecordPageIndex::FindPageWithRoom(std::int32_t session, std::int32_t& page_no) {
  return TMVRBTreePageIndex::FindPageWithRoom(session, 1, page_no);
}

void TMVRBTreeRecordPageIndex::AddRecords(std::int32_t session, std::int32_t page_no, std::int32_t amount) {
  AddAmount(session, amount, page_no);
}

void TMVRBTreeRecordPageIndex::SetRecordCount(std::int32_t session, std::int32_t page_no,
                                              std::int32_t new_count) {
  // A new_count of 0 removes the page from the index, and a negative one lowers the stored count
  // by 1.
  SubtractAmount(session, 1, new_count, page_no);
}

void TMVRBTreeRecordPageIndex::RecordNoToPosition(std::int32_t session, std::int64_t record_no,
                                                  std::int32_t& page_no, std::int32_t& position) {
  TMVRKeyPath path;
  std::int64_t before = 0;
  if (record_no >= 0) {
    for (bool more = First(session, path); more; more = Next(session, path)) {
      const std::int64_t count = GetCount(session, path);
      // `before` holds the records on all earlier pages. With counts 3, 2, 4 and record 4, the
      // first page ends at 3, then 3 + 2 > 4 picks the second page at position 4 - 3 = 1.
      if (before + count > record_no) {
        page_no = GetKey(session, path);
        position = static_cast<std::int32_t>(record_no - before);
        return;
      }
      before += count;
    }
  }
  // Reached for a negative number, for an empty index and for a number equal to the total, since
  // numbering starts at 0.
  throw EMVRException(20113, "Cannot set RecNo greater than RecordCount");
}

std::int64_t TMVRBTreeRecordPageIndex::PositionToRecordNo(std::int32_t session, std::int32_t page_no,
                                                          std::int32_t position) {
  TMVRKeyPath path;
  if (!FindPage(session, page_no, path)) throw EMVRException(20114, "Invalid page number");
  // Walks back to the first page, the reverse of RecordNoToPosition: counts 3, 2, 4 and position 1
  // on the second page give 3 + 1 = 4. The position is added as given, without comparing it to the
  // page's count.
  std::int64_t before = 0;
  while (Prior(session, path)) before += GetCount(session, path);
  return before + position;
}

void TMVRBTreeRecordPageIndex::VerifyRecordCount(std::int32_t session, std::int64_t expected) {
  const std::int64_t total = TotalCount(session);
  if (total != expected) {
    throw EMVRException(20292,
                        "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                        "MostUpdated.RecordCount=%d",
                        {total, expected});
  }
}

// -------------------------------------------------------------- BLOB pages

bool TMVRBTreeBlobPageIndex::HasRoom(std::uint16_t count, std::int32_t amount) const {
  // Added in 64 bits so the sum cannot overflow, and the bound itself is excluded: with 1000 data
  // bytes and 900 used, 97 more fit but 98 do not.
  return std::int64_t{count} + amount < std::int64_t{Store().PageDataSize()} - 2;
}

void TMVRBTreeBlobPageIndex::AddUsed(std::int32_t session, std::int32_t amount, std::int32_t page_no) {
  AddAmount(session, amount, page_no);
}

void TMVRBTreeBlobPageIndex::SubtractUsed(std::int32_t session, std::int32_t amount, std::int32_t page_no) {
  // The -1 selects subtraction of `amount` in SubtractAmount; a page left with 0 used bytes drops
  // out of the index.
  SubtractAmount(session, amount, -1, page_no);
}

std::int32_t TMVRBTreeBlobPageIndex::GetUsed(std::int32_t session, std::int32_t page_no) {
  TMVRKeyPath path;
  // A stored count is never negative, so -1 cannot be mistaken for one.
  if (!FindPage(session, page_no, path)) return -1;
  return GetCount(session, path);
}

}  // namespace mvr
