/*
 * Keeps the process's database data objects in one list, so that sessions asking for the same
 * database share one object. Start creates the registry, Instance hands it out and Stop takes it
 * down. One lock guards the process pointer and a separate recursive lock guards each registry's
 * entries. File entries are matched by an identity that must be refreshed once their file comes
 * into being.
 */
#include "engine/local/database_data_registry.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "engine/core/metadata/meta_object_def.h"
#include "engine/local/catalog_database_data.h"
#include "engine/local/memory_database_data.h"

namespace mvr {
namespace {

constexpr const char* kMemoryName = "MEMORY";
constexpr const char* kTempName = "TEMP";

std::unique_ptr<TMVRDatabaseDataRegistry>& ProcessRegistry() {
  static std::unique_ptr<TMVRDatabaseDataRegistry> registry;
  return registry;
}

std::mutex& ProcessRegistryLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

TMVRDatabaseDataRegistry::TMVRDatabaseDataRegistry()
    : factory_([](const DatabaseDataSettings& settings) -> std::unique_ptr<DatabaseDataPort> {
        return std::make_unique<CatalogDatabaseData>(settings);
      }) {
  // Both memory entries carry an empty identity, which is never compared because Find matches them
  // by name.
  entries_.push_back(Entry{std::make_unique<MemoryDatabaseData>(kMemoryName), {}});
  entries_.push_back(Entry{std::make_unique<MemoryDatabaseData>(kTempName), {}});
}

TMVRDatabaseDataRegistry::~TMVRDatabaseDataRegistry() {
  // Entries are destroyed from the back, so file databases added later go before the memory
  // databases created in the constructor.
  std::lock_guard guard(lock_);
  while (!entries_.empty()) entries_.pop_back();
}

TMVRDatabaseDataRegistry& TMVRDatabaseDataRegistry::Instance() {
  std::lock_guard guard(ProcessRegistryLock());
  if (!ProcessRegistry()) throw EMVRException(20007, "Database Engine is not initialized");
  return *ProcessRegistry();
}

bool TMVRDatabaseDataRegistry::Started() noexcept {
  std::lock_guard guard(ProcessRegistryLock());
  return ProcessRegistry() != nullptr;
}

void TMVRDatabaseDataRegistry::Start() {
  std::lock_guard guard(ProcessRegistryLock());
  if (!ProcessRegistry()) ProcessRegistry() = std::make_unique<TMVRDatabaseDataRegistry>();
}

void TMVRDatabaseDataRegistry::Stop() noexcept {
  std::unique_ptr<TMVRDatabaseDataRegistry> registry;
  {
    std::lock_guard guard(ProcessRegistryLock());
    // Only the pointer is taken under the lock; the entries are destroyed after it is released.
    // This lock is not recursive, so a destructor calling Started or Instance would otherwise
    // deadlock.
    registry = std::move(ProcessRegistry());
  }
}

DatabaseDataPort* TMVRDatabaseDataRegistry::Find(const std::string& database_name,
                                                 const DatabaseDataSettings& settings) {
  std::lock_guard guard(lock_);
  // The requested name is compared as given: "MEMORY" selects the built-in entry, while "memory"
  // continues to the file search below.
  if (database_name == kMemoryName || database_name == kTempName) {
    for (Entry& entry : entries_) {
      if (!entry.data->IsDiskDatabase() && UpperName(entry.data->Settings().FileName) == database_name) {
        return entry.data.get();
      }
    }
    return nullptr;
  }
  FileIdentity identity = FileIdentity::Of(settings.FileName);
  for (Entry& entry : entries_) {
    if (!entry.data->IsDiskDatabase()) continue;
    if (entry.identity == identity && SameName(entry.data->Settings().SessionName, settings.SessionName)) {
      return entry.data.get();
    }
  }
  return nullptr;
}

DatabaseDataPort& TMVRDatabaseDataRegistry::FindOrCreate(const std::string& database_name,
                                                         const DatabaseDataSettings& settings) {
  std::lock_guard guard(lock_);
  // Search and insertion share one hold of the lock, so two threads cannot both miss and add the
  // same file. Find takes the lock again, which needs it to be recursive.
  if (DatabaseDataPort* found = Find(database_name, settings)) return *found;
  std::unique_ptr<DatabaseDataPort> data = factory_(settings);
  entries_.push_back(Entry{std::move(data), FileIdentity::Of(settings.FileName)});
  return *entries_.back().data;
}

void TMVRDatabaseDataRegistry::RefreshIdentity(DatabaseDataPort& data) {
  std::lock_guard guard(lock_);
  for (Entry& entry : entries_) {
    // An entry made before its file existed is known by path. Once the file exists, Find computes
    // a device and inode identity that cannot equal it, so without this update FindOrCreate would
    // add a second entry.
    if (entry.data.get() == &data) entry.identity = FileIdentity::Of(data.Settings().FileName);
  }
}

void TMVRDatabaseDataRegistry::Remove(DatabaseDataPort& data) {
  std::lock_guard guard(lock_);
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.data.get() == &data; });
  // Erasing destroys the object together with its lock, so the caller must not hold that lock or
  // use the reference afterwards. An object not in the list is ignored.
  if (it != entries_.end()) entries_.erase(it);
}

std::size_t TMVRDatabaseDataRegistry::Count() {
  std::lock_guard guard(lock_);
  return entries_.size();
}

TMVRDatabaseDataRegistry::Factory TMVRDatabaseDataRegistry::SetFactory(Factory factory) {
  std::lock_guard guard(lock_);
  return std::exchange(factory_, std::move(factory));
}

}  // namespace mvr
