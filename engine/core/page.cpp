/*
 * Implements the parts of a page that depend on its manager's geometry, plus the per-session
 * stamps. Sizes are asked of the manager on each call and not stored, so the manager must outlive
 * the page. A buffer must be allocated or adopted before the header or data is used.
 */
#include "engine/core/page.h"

#include <cstring>

#include "engine/common/mvr_exception.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"

namespace mvr {

TMVRPage::TMVRPage(TMVRPageManager& manager, std::int32_t page_no_in, std::int32_t session)
    : page_no(page_no_in), session_id(session), manager_(&manager) {}

void TMVRPage::AllocateBuffer() {
  buffer_ = EngineBuffer(manager_->PageSize(), /*zeroed=*/true);
  // A manager with headers smaller than 40 bytes gets a purely zeroed page, as Initialize would
  // write into the data area.
  if (manager_->PageHeaderSize() >= page_header::kPageHeaderSize) page_header::Initialize(buffer_.data());
}

void TMVRPage::ResizeBuffer(std::size_t size) {
  if (!HasBuffer()) throw EMVRException(20038, "Invalid page buffer. Buffer is Nil");
  if (size < manager_->PageSize()) throw EMVRException(20039, "Invalid page modification");
  buffer_.Resize(size);
}

std::uint8_t* TMVRPage::Data() noexcept { return buffer_.data() + manager_->PageHeaderSize(); }
const std::uint8_t* TMVRPage::Data() const noexcept { return buffer_.data() + manager_->PageHeaderSize(); }
std::uint16_t TMVRPage::PageSize() const noexcept { return manager_->PageSize(); }
std::uint16_t TMVRPage::PageHeaderSize() const noexcept { return manager_->PageHeaderSize(); }
std::uint16_t TMVRPage::PageDataSize() const noexcept { return manager_->PageDataSize(); }

void TMVRPage::SetSessionStamp(std::int32_t session, std::int32_t stamp) {
  if (session < -2) return;
  auto index = static_cast<std::size_t>(session + 2);
  // Session -2 maps to slot 0 and session 3 to slot 5; slots created in between stay invalid until
  // set.
  if (index >= stamps_.size()) stamps_.resize(index + 1);
  stamps_[index] = {stamp, true};
}

bool TMVRPage::GetSessionStamp(std::int32_t session, std::int32_t& stamp) const {
  if (session < -2) return false;
  auto index = static_cast<std::size_t>(session + 2);
  if (index >= stamps_.size() || !stamps_[index].valid) return false;
  stamp = stamps_[index].value;
  return true;
}

void TMVRPage::InvalidateSessionStamp(std::int32_t session) {
  if (session < -2) return;
  auto index = static_cast<std::size_t>(session + 2);
  if (index < stamps_.size()) stamps_[index].valid = false;
}

}  // namespace mvr
