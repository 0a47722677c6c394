/*
 * Keeps the named objects that belong to one session and raises an error for work that needs a
 * transaction when none is active. The vector owns the objects, so pointers from the find methods
 * end with replacement or removal.
 */
#include "engine/local/base_session.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "engine/core/metadata/meta_object_def.h"

namespace mvr {

void TMVRBaseSession::AddNamedObject(std::unique_ptr<TMVRSessionNamedObject> object) {
  const bool by_id = object->ObjectID != -1;
  // ID -1 means no ID, so the name decides. An object with an ID replaces only its ID match; an
  // older one of the same name stays and is found first by name.
  std::erase_if(named_objects_, [&](const std::unique_ptr<TMVRSessionNamedObject>& each) {
    return by_id ? each->ObjectID == object->ObjectID : SameName(each->Name, object->Name);
  });
  named_objects_.push_back(std::move(object));
}

TMVRSessionNamedObject* TMVRBaseSession::FindNamedObject(std::string_view name) const {
  for (const auto& each : named_objects_) {
    if (SameName(each->Name, name)) return each.get();
  }
  return nullptr;
}

TMVRSessionNamedObject* TMVRBaseSession::FindNamedObjectByID(std::int32_t id) const {
  for (const auto& each : named_objects_) {
    if (each->ObjectID == id) return each.get();
  }
  return nullptr;
}

void TMVRBaseSession::RemoveNamedObject(std::int32_t id) {
  // Passing -1 removes every object without an ID.
  std::erase_if(named_objects_, [&](const auto& each) { return each->ObjectID == id; });
}

void TMVRBaseSession::RequireTransaction() const {
  if (!InTransaction)
    throw EMVRException(20229, "Database is not within a transaction. Cannot perform operation");
}

}  // namespace mvr
