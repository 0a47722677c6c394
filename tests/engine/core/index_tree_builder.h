// Test-only builder of record index trees in the stored format: leaves of at
// most `per_leaf` entries (key, then record ID), inner levels of at most
// `per_inner` entries (key, then child page; entry 0 zeroed), every level
// linked both ways, the root built last. Entries go in as given: callers put
// them in index order, or out of it on purpose.
//
// Also a record store over a map, for the indexes' record reads.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/core/btree/btree_page_store.h"
#include "engine/core/record_manager.h"

namespace mvr::testing {

struct IndexEntry {
  std::vector<std::uint8_t> key;
  TMVRRecordID id;
};

class IndexTreeBuilder {
 public:
  IndexTreeBuilder(TMVRBTreePageStore& store, std::int32_t key_size, std::int32_t per_leaf,
                   std::int32_t per_inner)
      : store_(store), key_size_(key_size), per_leaf_(per_leaf), per_inner_(per_inner) {}

  // Builds the tree and returns its root page number. No entries: an empty
  // root leaf. PagesAdded() then counts its pages.
  std::int32_t Build(const std::vector<IndexEntry>& entries) {
    std::vector<Node> level;
    for (std::size_t at = 0; at < entries.size() || level.empty();
         at += static_cast<std::size_t>(per_leaf_)) {
      const std::size_t end = std::min(entries.size(), at + static_cast<std::size_t>(per_leaf_));
      std::vector<std::vector<std::uint8_t>> items;
      for (std::size_t i = at; i < end; ++i) {
        std::vector<std::uint8_t> item = entries[i].key;
        item.resize(static_cast<std::size_t>(key_size_) + 6);
        entries[i].id.Store(item.data() + key_size_);
        items.push_back(item);
      }
      level.push_back(
          Node{AddPage(), items.empty() ? std::vector<std::uint8_t>(key_size_) : entries[at].key, items});
      if (entries.empty()) break;
    }
    bool leaf = true;
    while (level.size() > 1) {
      WriteLevel(level, leaf, false);
      std::vector<Node> parents;
      for (std::size_t at = 0; at < level.size(); at += static_cast<std::size_t>(per_inner_)) {
        const std::size_t end = std::min(level.size(), at + static_cast<std::size_t>(per_inner_));
        std::vector<std::vector<std::uint8_t>> items;
        for (std::size_t i = at; i < end; ++i) {
          std::vector<std::uint8_t> item = level[i].first_key;
          if (i == at) std::fill(item.begin(), item.end(), 0);
          item.resize(static_cast<std::size_t>(key_size_) + 4);
          StoreLE<std::int32_t>(item.data() + key_size_, level[i].page_no);
          items.push_back(item);
        }
        parents.push_back(Node{AddPage(), level[at].first_key, items});
      }
      level = parents;
      leaf = false;
    }
    WriteLevel(level, leaf, true);
    return level[0].page_no;
  }

  std::int32_t PagesAdded() const { return pages_added_; }

 private:
  struct Node {
    std::int32_t page_no;
    std::vector<std::uint8_t> first_key;
    std::vector<std::vector<std::uint8_t>> items;
  };

  std::int32_t AddPage() {
    ++pages_added_;
    TMVRBTreePageHandle handle = store_.AddPage(0);
    store_.ReleasePage(handle, true);
    return handle.page_no;
  }

  void WriteLevel(const std::vector<Node>& level, bool leaf, bool root) {
    for (std::size_t i = 0; i < level.size(); ++i) {
      TMVRBTreePageHandle handle = store_.GetPage(0, level[i].page_no);
      std::uint8_t* data = handle.data;
      std::memset(data, 0, static_cast<std::size_t>(store_.PageDataSize()));
      data[0] = root ? 1 : 0;
      data[1] = leaf ? 1 : 0;
      StoreLE<std::int32_t>(data + 2, i == 0 ? -1 : level[i - 1].page_no);
      StoreLE<std::int32_t>(data + 6, i + 1 == level.size() ? -1 : level[i + 1].page_no);
      StoreLE<std::uint16_t>(data + 12, static_cast<std::uint16_t>(key_size_));
      StoreLE<std::uint16_t>(data + 14, static_cast<std::uint16_t>(level[i].items.size()));
      std::uint8_t* at = data + 18;
      for (const auto& item : level[i].items) {
        std::memcpy(at, item.data(), item.size());
        at += item.size();
      }
      store_.ReleasePage(handle, true);
    }
  }

  TMVRBTreePageStore& store_;
  std::int32_t key_size_;
  std::int32_t per_leaf_;
  std::int32_t per_inner_;
  std::int32_t pages_added_ = 0;
};

// Records by record ID; GetRecord serves mode 0 only (what indexes ask).
class MapRecordStore final : public TMVRBaseRecordManager {
 public:
  std::map<std::pair<std::int32_t, std::uint16_t>, std::vector<std::uint8_t>> records;
  int reads = 0;

  void Put(const TMVRRecordID& id, const std::vector<std::uint8_t>& record) {
    records[{id.PageNo, id.Slot}] = record;
  }
  void EmptyTable(std::int32_t) override {}
  bool InsertRecord(std::int32_t, std::span<const std::uint8_t>, TMVRRecordID&) override { return false; }
  bool UpdateRecord(std::int32_t, std::span<const std::uint8_t>, const TMVRRecordID&) override {
    return false;
  }
  bool DeleteRecord(std::int32_t, const TMVRRecordID&) override { return false; }
  std::int64_t GetApproximateRecordNo(std::int32_t, const TMVRRecordID&) override { return 0; }
  void GetRecord(std::int32_t, TMVRGetRecordRequest& request) override {
    ++reads;
    auto it = records.find({request.RecordID.PageNo, request.RecordID.Slot});
    if (request.GetMode != TMVRGetMode::kCurrent || it == records.end()) {
      request.Result = TMVRGetResult::kNone;
      return;
    }
    std::copy(it->second.begin(), it->second.end(), request.RecordBuffer.begin());
    request.Result = TMVRGetResult::kDelivered;
  }
};

}  // namespace mvr::testing
