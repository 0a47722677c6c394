// The page access a B-tree needs, and nothing more: fetch a tree page, add a
// new one, hand pages back (marked dirty when changed) and release a page for
// freeing at commit. The table layer adapts its page manager to this
// interface; tests use an in-memory store.
//
// A store belongs to one table; callers serialise access (database lock).
#pragma once

#include <cstdint>
#include <utility>

namespace mvr {

inline constexpr std::uint16_t kTableIndexPageType = 12;

// One page held by a tree operation: the store's own token and the page's
// data area (the bytes after the page header), PageDataSize() bytes long.
struct TMVRBTreePageHandle {
  void* token = nullptr;
  std::uint8_t* data = nullptr;
  std::int32_t page_no = -1;
};

class TMVRBTreePageStore {
 public:
  virtual ~TMVRBTreePageStore() = default;

  // Bytes of a page's data area.
  virtual std::int32_t PageDataSize() const = 0;
  // Fetches a page of type 12 for `session`; raises the page layer's errors
  // (read failure, wrong page type, page used by another session).
  virtual TMVRBTreePageHandle GetPage(std::int32_t session, std::int32_t page_no) = 0;
  // Allocates a new page of type 12 for `session`; its data area is zeroed.
  virtual TMVRBTreePageHandle AddPage(std::int32_t session) = 0;
  // Hands a page back; `dirty` marks it changed first. Never raises.
  virtual void ReleasePage(const TMVRBTreePageHandle& page, bool dirty) noexcept = 0;
  // Releases a page number for freeing when the session commits.
  virtual void RemovePage(std::int32_t session, std::int32_t page_no) = 0;
};

// Holds one page and hands it back on destruction, also when an error passes.
class TMVRBTreePageRef {
 public:
  TMVRBTreePageRef() = default;
  TMVRBTreePageRef(TMVRBTreePageStore* store, TMVRBTreePageHandle handle) : store_(store), handle_(handle) {}
  TMVRBTreePageRef(TMVRBTreePageRef&& other) noexcept { *this = std::move(other); }
  TMVRBTreePageRef& operator=(TMVRBTreePageRef&& other) noexcept {
    if (this != &other) {
      Release();
      store_ = std::exchange(other.store_, nullptr);
      handle_ = other.handle_;
      dirty_ = std::exchange(other.dirty_, false);
    }
    return *this;
  }
  TMVRBTreePageRef(const TMVRBTreePageRef&) = delete;
  TMVRBTreePageRef& operator=(const TMVRBTreePageRef&) = delete;
  ~TMVRBTreePageRef() { Release(); }

  std::uint8_t* Data() const { return handle_.data; }
  std::int32_t PageNo() const { return handle_.page_no; }
  void MarkDirty() { dirty_ = true; }
  bool Held() const { return store_ != nullptr; }

  void Release() noexcept {
    if (store_ != nullptr) store_->ReleasePage(handle_, dirty_);
    store_ = nullptr;
    dirty_ = false;
  }

 private:
  TMVRBTreePageStore* store_ = nullptr;
  TMVRBTreePageHandle handle_;
  bool dirty_ = false;
};

}  // namespace mvr
