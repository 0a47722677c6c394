/*
 * Reads and writes one B-tree page directly in its bytes; no header field is cached, so a setter
 * takes effect for the next call at once. Every entry address is computed from the gap size and
 * the leaf flag, which is why Validate has to accept a page from a file before its entries are
 * used. Search returns the position that InsertEntry takes, and both InsertEntry and RemoveEntry
 * keep the entries packed and in order by shifting the tail.
 */
#include "engine/core/btree/btree_page.h"

#include <cstring>

#include "engine/common/byte_order.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"

namespace mvr {
namespace {

constexpr std::int32_t kLeftOffset = 2;
constexpr std::int32_t kRightOffset = 6;
constexpr std::int32_t kFirstRootOffset = 10;
constexpr std::int32_t kExtendedOffset = 11;
constexpr std::int32_t kKeySizeOffset = 12;
constexpr std::int32_t kCountOffset = 14;
constexpr std::int32_t kGapOffset = 16;

}  // namespace

void TMVRBTreePage::RaiseMalformed(const char* what) const {
  throw EMVRException(project_errors::kIndexPageMalformed, "Index page %d is malformed: %s",
                      {page_no_, what});
}

void TMVRBTreePage::Validate() const {
  if (data_[0] > 1 || data_[1] > 1) RaiseMalformed("root or leaf flag");
  if (data_[kExtendedOffset] != 0) RaiseMalformed("extended entries");
  if (LoadLE<std::uint16_t>(data_ + kKeySizeOffset) != key_.KeySize()) RaiseMalformed("key size");
  // Summed in 64 bits so that a large stored count cannot overflow and slip past the comparison.
  // The flags were checked first because the entry size depends on the leaf flag.
  std::int64_t used = std::int64_t{kHeaderSize} + GapSize() + std::int64_t{EntryCount()} * EntrySize();
  if (used > page_data_size_) RaiseMalformed("entries beyond the page");
}

void TMVRBTreePage::Initialize(bool is_root, bool is_leaf, bool first_root) {
  // Clears the header only, which also sets the entry count and gap to 0; old entry bytes stay but
  // are no longer counted.
  std::memset(data_, 0, kHeaderSize);
  SetIsRoot(is_root);
  SetIsLeaf(is_leaf);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  data_[kFirstRootOffset] = first_root ? 1 : 0;
  StoreLE<std::uint16_t>(data_ + kKeySizeOffset, static_cast<std::uint16_t>(key_.KeySize()));
}

std::int32_t TMVRBTreePage::LeftPageNo() const { return LoadLE<std::int32_t>(data_ + kLeftOffset); }
std::int32_t TMVRBTreePage::RightPageNo() const { return LoadLE<std::int32_t>(data_ + kRightOffset); }
std::uint16_t TMVRBTreePage::EntryCount() const { return LoadLE<std::uint16_t>(data_ + kCountOffset); }
std::uint16_t TMVRBTreePage::GapSize() const { return LoadLE<std::uint16_t>(data_ + kGapOffset); }
void TMVRBTreePage::SetLeftPageNo(std::int32_t page_no) { StoreLE(data_ + kLeftOffset, page_no); }
void TMVRBTreePage::SetRightPageNo(std::int32_t page_no) { StoreLE(data_ + kRightOffset, page_no); }
void TMVRBTreePage::SetEntryCount(std::uint16_t count) { StoreLE(data_ + kCountOffset, count); }

std::int32_t TMVRBTreePage::Capacity() const {
  return (page_data_size_ - kHeaderSize - GapSize()) / EntrySize();
}

bool TMVRBTreePage::Underflows() const {
  // Half of the usable bytes is the limit. With 118 data bytes, no gap and 6-byte entries, 100
  // bytes are usable: 8 entries (48) underflow, 9 entries (54) do not.
  return EntryCount() * EntrySize() < (page_data_size_ - kHeaderSize - GapSize()) / 2;
}

std::uint8_t* TMVRBTreePage::Entry(std::int32_t index) const {
  return data_ + kHeaderSize + GapSize() + index * EntrySize();
}

std::int32_t TMVRBTreePage::ChildPageNo(std::int32_t index) const {
  std::int32_t child = LoadLE<std::int32_t>(Reference(index));
  if (child < 0) RaiseMalformed("child page number");
  return child;
}

int TMVRBTreePage::CompareAt(std::int32_t index, const std::uint8_t* key,
                             const std::uint8_t* reference) const {
  int result = key_.CompareKeys(key, Key(index));
  // Pass a reference only for a leaf, since an inner entry holds a child page number in that
  // place. Without one, equal keys count as a match.
  if (result == 0 && reference != nullptr) {
    result = TMVRBTreeKeyRef::CompareReferences(reference, Reference(index), key_.LeafDataSize());
  }
  return result;
}

TMVRBTreePage::SearchResult TMVRBTreePage::Search(const std::uint8_t* key, const std::uint8_t* reference,
                                                  std::int32_t lower_bound, SearchMode mode) const {
  const std::int32_t count = EntryCount();
  std::int32_t lo = lower_bound;
  std::int32_t hi = count - 1;
  // Entries from lower_bound up to lo - 1 sort before the key and those after hi sort behind it.
  // Searching 25 in 10, 20, 30 moves lo to 2, then hi to 1, and returns position 2 as missing.
  while (lo <= hi) {
    std::int32_t mid = lo + (hi - lo) / 2;
    int result = CompareAt(mid, key, reference);
    if (result < 0) {
      hi = mid - 1;
    } else if (result > 0) {
      lo = mid + 1;
    } else {
      // Several entries may share the key, so the hit is moved to the edge of the run. These steps
      // compare keys only and ignore the reference.
      if (mode == SearchMode::kFirstEqual) {
        while (mid - 1 >= lower_bound && key_.CompareKeys(key, Key(mid - 1)) == 0) --mid;
      } else if (mode == SearchMode::kLastEqual) {
        while (mid + 1 < count && key_.CompareKeys(key, Key(mid + 1)) == 0) ++mid;
      }
      return {true, mid};
    }
  }
  return {false, lo};
}

void TMVRBTreePage::InsertEntry(std::int32_t index, const std::uint8_t* entry) {
  const std::int32_t size = EntrySize();
  std::uint8_t* at = Entry(index);
  // The ranges overlap, hence memmove. An index equal to EntryCount moves nothing and appends.
  // `entry` must not point into the shifted bytes, as it is copied after the move.
  std::memmove(at + size, at, static_cast<std::size_t>((EntryCount() - index) * size));
  std::memcpy(at, entry, static_cast<std::size_t>(size));
  SetEntryCount(static_cast<std::uint16_t>(EntryCount() + 1));
}

void TMVRBTreePage::RemoveEntry(std::int32_t index) {
  if (EntryCount() == 0) throw EMVRException(20025, "Index error: page is empty");
  const std::int32_t size = EntrySize();
  std::uint8_t* at = Entry(index);
  std::memmove(at, at + size, static_cast<std::size_t>((EntryCount() - index - 1) * size));
  SetEntryCount(static_cast<std::uint16_t>(EntryCount() - 1));
}

}  // namespace mvr
