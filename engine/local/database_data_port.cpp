#include "engine/local/database_data_port.h"

#include "engine/core/metadata/meta_object_def.h"

namespace mvr {

bool DatabaseDataPort::TableExists(std::string_view name) {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  GetTableNames(names);
  for (const std::string& each : names) {
    if (SameName(each, name)) return true;
  }
  return false;
}

}  // namespace mvr
