// TMVRDatabaseDataRegistry: the process-wide list of database data objects.
// The engine's start-up creates it with the "MEMORY" and "TEMP" entries; file
// databases enter it on their first connect and leave it when their last
// session disconnects; the shutdown destroys every entry that is left.
//
// A file database is matched by the identity of its file (device and inode,
// or the normalised path of a file that does not exist) and the session name,
// never by a case-folded name: two files whose names differ only in case are
// two databases here.
//
// Owns its entries. Thread-safe: every operation runs under Lock(), which
// callers may also hold around a sequence of calls (it is recursive).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/local/database_data_port.h"
#include "engine/local/file_identity.h"

namespace mvr {

class TMVRDatabaseDataRegistry {
 public:
  // Makes the database data object of a file database.
  using Factory = std::function<std::unique_ptr<DatabaseDataPort>(const DatabaseDataSettings& settings)>;

  TMVRDatabaseDataRegistry();
  TMVRDatabaseDataRegistry(const TMVRDatabaseDataRegistry&) = delete;
  TMVRDatabaseDataRegistry& operator=(const TMVRDatabaseDataRegistry&) = delete;
  ~TMVRDatabaseDataRegistry();

  // The process's registry between Start and Stop; raises 20007 "Database
  // Engine is not initialized" outside.
  static TMVRDatabaseDataRegistry& Instance();
  static bool Started() noexcept;
  // Creates the process's registry (nothing when it exists) / destroys it
  // with every entry.
  static void Start();
  static void Stop() noexcept;

  std::recursive_mutex& Lock() noexcept { return lock_; }

  // The entry for `database_name` ("MEMORY", "TEMP": those entries, exact
  // comparison) or for the file and session name of `settings`; none: null.
  DatabaseDataPort* Find(const std::string& database_name, const DatabaseDataSettings& settings);
  // As Find, creating a file database entry (through the factory) when none matches.
  DatabaseDataPort& FindOrCreate(const std::string& database_name, const DatabaseDataSettings& settings);
  // Takes the file's identity again (after the file was opened or created).
  void RefreshIdentity(DatabaseDataPort& data);
  // Removes and destroys `data`.
  void Remove(DatabaseDataPort& data);
  std::size_t Count();

  // Replaces the factory of file databases; returns the previous one.
  Factory SetFactory(Factory factory);

 private:
  struct Entry {
    std::unique_ptr<DatabaseDataPort> data;
    FileIdentity identity;
  };

  std::recursive_mutex lock_;
  std::vector<Entry> entries_;
  Factory factory_;
};

}  // namespace mvr
