// TComponent: the platform's component base. A component has a name and an
// optional owner; the owner keeps a list of the components it owns and
// destroys them, last first, when it is destroyed itself. A component that is
// destroyed on its own leaves its owner's list first.
//
// The name is the prefix of the database errors a component raises
// (DatabaseErrorMessage). Not synchronised: a component tree belongs to one
// thread, the one that builds and destroys it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TComponent {
 public:
  // `owner` (may be null) takes ownership: it destroys this component when it
  // is destroyed. A component created with an owner must not be deleted by
  // anyone but the owner or through delete (which removes it from the owner).
  explicit TComponent(TComponent* owner = nullptr);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  const std::string& Name() const noexcept { return name_; }
  virtual void SetName(std::string_view name) { name_ = std::string(name); }
  TComponent* Owner() const noexcept { return owner_; }

  std::size_t ComponentCount() const noexcept { return components_.size(); }
  TComponent& Component(std::size_t index) const { return *components_.at(index); }

  // Raises EDatabaseError with this component's name as prefix.
  [[noreturn]] void DatabaseError(std::string_view text) const;

  // Set while the destructor chain runs, so that owned objects and lists can
  // tell a destruction from a plain close.
  bool Destroying() const noexcept { return destroying_; }

 protected:
  // Derived destructors call this first so that Destroying() holds while
  // they release what they own.
  void BeginDestroy() noexcept { destroying_ = true; }
  // Called on the owner when a component it owns is about to go away.
  virtual void ComponentRemoved(TComponent& /*component*/) {}

 private:
  void InsertComponent(TComponent& component);
  void RemoveComponent(TComponent& component);
  void DestroyComponents() noexcept;

  std::string name_;
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  bool destroying_ = false;
};

}  // namespace platform
