/*
 * Maintains the ownership lists: a component enters its owner's list on construction and leaves it
 * on destruction, after destroying its own children.
 */
#include "platform/component.h"

#include <algorithm>

#include "platform/exception.h"

namespace platform {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->InsertComponent(*this);
}

TComponent::~TComponent() {
  destroying_ = true;
  // The derived part of this object is already gone, so ComponentRemoved calls made by the
  // children reach the empty base version.
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(*this);
}

void TComponent::DatabaseError(std::string_view text) const { platform::DatabaseError(text, name_); }

void TComponent::InsertComponent(TComponent& component) { components_.push_back(&component); }

void TComponent::RemoveComponent(TComponent& component) {
  ComponentRemoved(component);
  auto it = std::find(components_.begin(), components_.end(), &component);
  if (it != components_.end()) components_.erase(it);
}

void TComponent::DestroyComponents() noexcept {
  // Last first; each destructor removes itself from the list.
  while (!components_.empty()) {
    TComponent* last = components_.back();
    // The deleted component's destructor shrinks the list through RemoveComponent, which is what
    // ends this loop.
    delete last;
  }
}

}  // namespace platform
