// Where the free-space map pages sit, fixed by the page geometry. With
// D = PageDataSize and E = ExtentPageCount:
//   P = D * 8      pages covered by one PFS page (one bit per page)
//   X = D * 4      extents covered by one EAM page (two bits per extent)
//   Q = X * E      pages covered by one EAM page
// PFS page j is page j*P; EAM page i is page i*Q, or i*Q + 1 when i*Q is also
// a PFS page. Values are 64-bit so that no geometry overflows.
#pragma once

#include <algorithm>
#include <cstdint>

namespace mvr {

class MapGeometry {
 public:
  MapGeometry() = default;
  // `page_data_size` and `extent_page_count` must be above 0 (checked at open).
  MapGeometry(std::uint16_t page_data_size, std::uint16_t extent_page_count)
      : e_(extent_page_count),
        p_(std::int64_t{page_data_size} * 8),
        x_(std::int64_t{page_data_size} * 4),
        q_(x_ * e_),
        first_map_page_after_start_(std::min(p_, q_)) {}

  std::int64_t E() const noexcept { return e_; }
  std::int64_t P() const noexcept { return p_; }
  std::int64_t X() const noexcept { return x_; }
  std::int64_t Q() const noexcept { return q_; }

  bool IsMapPage(std::int64_t n) const noexcept {
    if (p_ == 0 || q_ == 0 || n < 0) return false;
    // Pages 0 and 1 are the first maps; the next lie at P or Q and beyond.
    // Most page numbers are below both, and so need no division.
    if (n >= 2 && n < first_map_page_after_start_) return false;
    if (n % p_ == 0 || n % q_ == 0) return true;
    return n >= 1 && (n - 1) % p_ == 0 && (n - 1) % q_ == 0;
  }
  std::int64_t PfsPageNo(std::int64_t index) const noexcept { return index * p_; }
  std::int64_t EamPageNo(std::int64_t index) const noexcept {
    std::int64_t at = index * q_;
    return at % p_ == 0 ? at + 1 : at;
  }

 private:
  std::int64_t e_ = 0;
  std::int64_t p_ = 0;
  std::int64_t x_ = 0;
  std::int64_t q_ = 0;
  std::int64_t first_map_page_after_start_ = 0;
};

}  // namespace mvr
