// Key definitions of the B-trees: how many bytes a key has, how many bytes of
// leaf data follow it, and how two keys compare. The tree code knows keys only
// through this interface, so page indexes and record indexes share one tree.
//
// A key definition is immutable after construction and may be shared by
// several threads.
#pragma once

#include <cstdint>
#include <vector>

namespace mvr {

// One part of a composite key: where it lies in the key and how it is typed.
struct TMVRKeyPart {
  std::int32_t offset = 0;
  std::int32_t size = 0;
  std::uint8_t base_type = 0;
};

// Base of every key definition.
class TMVRBTreeKeyRef {
 public:
  TMVRBTreeKeyRef(std::int32_t key_size, std::uint16_t leaf_data_size)
      : key_size_(key_size), full_key_size_(key_size), leaf_data_size_(leaf_data_size) {}
  TMVRBTreeKeyRef(std::int32_t key_size, std::int32_t full_key_size, std::uint16_t leaf_data_size)
      : key_size_(key_size), full_key_size_(full_key_size), leaf_data_size_(leaf_data_size) {}
  virtual ~TMVRBTreeKeyRef() = default;

  std::int32_t KeySize() const { return key_size_; }
  std::int32_t FullKeySize() const { return full_key_size_; }
  std::uint16_t LeafDataSize() const { return leaf_data_size_; }
  const std::vector<TMVRKeyPart>& Parts() const { return parts_; }

  virtual void SetPartCount(std::int32_t count) { parts_.resize(static_cast<std::size_t>(count)); }
  // -1, 0 or 1 as key `a` sorts before, with or after key `b`.
  virtual int CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const = 0;
  virtual int CompareKeysShort(const std::uint8_t* a, const std::uint8_t* b) const {
    return CompareKeys(a, b);
  }
  // True when the leaf data identifies an entry (a record ID) and so breaks
  // ties between equal keys; false when it is a payload (a page's count).
  virtual bool LeafDataIsReference() const { return true; }

  // Tie-break on the leaf references: a 6-byte reference is a record ID (int32
  // page number, then uint16 slot); any other size compares unsigned bytewise.
  static int CompareReferences(const std::uint8_t* a, const std::uint8_t* b, std::int32_t size);

 protected:
  std::vector<TMVRKeyPart>& MutableParts() { return parts_; }
  void SetSizes(std::int32_t key_size, std::int32_t full_key_size) {
    key_size_ = key_size;
    full_key_size_ = full_key_size;
  }

 private:
  std::int32_t key_size_;
  std::int32_t full_key_size_;
  std::uint16_t leaf_data_size_;
  std::vector<TMVRKeyPart> parts_;
};

// Key of the page indexes: a signed int32 page number with a uint16 count as
// leaf data.
class TMVRPageKeyRef final : public TMVRBTreeKeyRef {
 public:
  TMVRPageKeyRef();
  int CompareKeys(const std::uint8_t* a, const std::uint8_t* b) const override;
  bool LeafDataIsReference() const override { return false; }
};

}  // namespace mvr
