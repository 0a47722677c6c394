// TMVRBTreePage: the format of one B-tree page (the data area of a page of
// type 12) and the search inside it.
//
//   Offset  Width  Field
//   0       1      IsRoot       1 in the root page, 0 elsewhere
//   1       1      IsLeaf       1 in a leaf, 0 in an inner node
//   2       4      LeftPageNo   int32, neighbour on the same level, -1 if none
//   6       4      RightPageNo  int32, neighbour on the same level, -1 if none
//   10      1      reserved     1 in a root created as the first page of a tree
//   11      1      reserved     0; other values (extended entries) are refused
//   12      2      KeySize      uint16, bytes per key
//   14      2      EntryCount   uint16
//   16      2      GapSize      uint16, bytes between this header and entry 0
//   18+Gap  ...    entries      key, then the leaf data (leaf) or an int32
//                               child page number (inner node)
//
// The view does not own the bytes; it interprets the data area of a page held
// by a TMVRBTreePageRef. Validate() bounds every header field against the page
// before entries are touched, since pages come from a file.
#pragma once

#include <cstdint>

#include "engine/core/btree/btree_key_ref.h"

namespace mvr {

class TMVRBTreePage {
 public:
  static constexpr std::int32_t kHeaderSize = 18;
  static constexpr std::int32_t kChildRefSize = 4;

  enum class SearchMode { kAny, kFirstEqual, kLastEqual };
  struct SearchResult {
    bool found = false;
    std::int32_t position = 0;  // found: the entry; missing: where it would be inserted
  };

  TMVRBTreePage(std::uint8_t* data, std::int32_t page_no, std::int32_t page_data_size,
                const TMVRBTreeKeyRef& key)
      : data_(data), page_no_(page_no), page_data_size_(page_data_size), key_(key) {}

  // Checks the header against the key definition and the page size; raises
  // kIndexPageMalformed naming the page.
  void Validate() const;
  // Writes an empty page header.
  void Initialize(bool is_root, bool is_leaf, bool first_root);

  std::int32_t PageNo() const { return page_no_; }
  std::uint8_t* Data() const { return data_; }
  std::int32_t PageDataSize() const { return page_data_size_; }
  bool IsRoot() const { return data_[0] != 0; }
  bool IsLeaf() const { return data_[1] != 0; }
  std::int32_t LeftPageNo() const;
  std::int32_t RightPageNo() const;
  std::uint16_t EntryCount() const;
  std::uint16_t GapSize() const;
  bool IsFirstRoot() const { return data_[10] != 0; }
  void SetFirstRoot(bool value) { data_[10] = value ? 1 : 0; }
  void SetIsRoot(bool value) { data_[0] = value ? 1 : 0; }
  void SetIsLeaf(bool value) { data_[1] = value ? 1 : 0; }
  void SetLeftPageNo(std::int32_t page_no);
  void SetRightPageNo(std::int32_t page_no);
  void SetEntryCount(std::uint16_t count);

  std::int32_t ReferenceSize() const { return IsLeaf() ? key_.LeafDataSize() : kChildRefSize; }
  std::int32_t EntrySize() const { return key_.KeySize() + ReferenceSize(); }
  // Entries the page can hold at its current gap.
  std::int32_t Capacity() const;
  bool Underflows() const;

  std::uint8_t* Entry(std::int32_t index) const;
  std::uint8_t* Key(std::int32_t index) const { return Entry(index); }
  std::uint8_t* Reference(std::int32_t index) const { return Entry(index) + key_.KeySize(); }
  // Child page of inner entry `index`; a negative number raises kIndexPageMalformed.
  std::int32_t ChildPageNo(std::int32_t index) const;

  // Binary search for `key` among entries lower_bound..EntryCount-1. In
  // leaves a `reference` (LeafDataSize bytes) breaks ties between equal keys.
  SearchResult Search(const std::uint8_t* key, const std::uint8_t* reference, std::int32_t lower_bound,
                      SearchMode mode) const;

  // Inserts a copy of `entry` at `index`; the caller made sure it fits.
  void InsertEntry(std::int32_t index, const std::uint8_t* entry);
  void RemoveEntry(std::int32_t index);

  [[noreturn]] void RaiseMalformed(const char* what) const;

 private:
  int CompareAt(std::int32_t index, const std::uint8_t* key, const std::uint8_t* reference) const;

  std::uint8_t* data_;
  std::int32_t page_no_;
  std::int32_t page_data_size_;
  const TMVRBTreeKeyRef& key_;
};

}  // namespace mvr
