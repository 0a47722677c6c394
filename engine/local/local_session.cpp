/*
 * Joins a session to the shared database data that the registry keeps by name and settings, and
 * passes its work on to it. Connecting registers the session as a user and copies the file's real
 * properties back over the requested ones; disconnecting takes the user out and drops a disk entry
 * nobody uses any more. Finding, joining, leaving and removing entries happen under the registry
 * lock, so a user count read there still holds when an entry is removed. Listing and existence
 * checks also work unconnected, through an entry that lives for the call.
 */
#include "engine/local/local_session.h"

#include "engine/common/mvr_exception.h"
#include "engine/local/database_data_registry.h"

namespace mvr {

DatabaseDataSettings TMVRLocalSession::Settings() const {
  DatabaseDataSettings settings;
  settings.FileName = DatabaseFileName;
  settings.SessionName = SessionName;
  settings.Password = Password;
  settings.PageSize = PageSize;
  settings.ExtentPageCount = ExtentPageCount;
  settings.MaxConnections = MaxConnections;
  settings.ReadOnly = ReadOnly;
  settings.Collation = Collation;
  settings.CodePage = CodePage;
  return settings;
}

void TMVRLocalSession::SetConnected(bool value) {
  if (value == IsConnected()) return;
  if (value) {
    Connect();
  } else {
    Disconnect();
  }
}

void TMVRLocalSession::Connect() {
  TMVRDatabaseDataRegistry& registry = TMVRDatabaseDataRegistry::Instance();
  std::lock_guard registry_guard(registry.Lock());
  DatabaseDataPort& data = registry.FindOrCreate(DatabaseName, Settings());
  // Read before AddUser, which changes the count: 0 here means this session opens the entry.
  const bool first = data.UserCount() == 0;
  DatabaseConnectReply reply;
  try {
    reply = data.AddUser(DatabaseConnectRequest{Exclusive, MultiUser});
  } catch (...) {
    // A failed first join would leave an unused entry behind; with other users present the entry
    // must stay.
    if (first && data.IsDiskDatabase()) registry.Remove(data);
    throw;
  }
  // Set before the checks below, because Disconnect needs both the pointer and the session id to
  // undo the join.
  DatabaseData = &data;
  SessionID = reply.SessionID;
  MultiUser = reply.MultiUser;
  if (first) NeedRepair = reply.NeedRepair;
  try {
    ReadOnly = data.ReadOnly();
    if (data.IsDiskDatabase()) {
      if (first) registry.RefreshIdentity(data);
      TMVRPassword file_password = data.Password();
      // A session joining an entry that is already open is checked here against the password that
      // entry holds.
      if (data.IsEncrypted() && !file_password.text.empty() && Password.text != file_password.text) {
        throw EMVRException(20298, "Database password is invalid.");
      }
      Password = file_password;
      PageSize = data.PageSize();
      ExtentPageCount = data.ExtentPageCount();
      MaxConnections = data.MaxConnections();
    }
  } catch (...) {
    // Takes the registry lock a second time on this thread, so that lock must be recursive.
    Disconnect();
    throw;
  }
}

void TMVRLocalSession::Disconnect() {
  TMVRDatabaseDataRegistry& registry = TMVRDatabaseDataRegistry::Instance();
  std::lock_guard registry_guard(registry.Lock());
  DatabaseDataPort* data = DatabaseData;
  DatabaseData = nullptr;
  if (InTransaction && data->UserCount() == 1) {
    InTransaction = false;
    data->Rollback(SessionID);
  }
  data->RemoveUser(SessionID);
  SessionID = -1;
  // Counted after RemoveUser, so 0 means this was the last session.
  if (data->IsDiskDatabase() && data->UserCount() == 0) registry.Remove(*data);
}

template <typename Work>
auto TMVRLocalSession::WithDatabaseData(Work work) {
  if (DatabaseData != nullptr) return work(*DatabaseData);
  TMVRDatabaseDataRegistry& registry = TMVRDatabaseDataRegistry::Instance();
  std::lock_guard registry_guard(registry.Lock());
  DatabaseDataPort& data = registry.FindOrCreate(DatabaseName, Settings());
  // Declared after the lock guard and so destroyed before it: the entry is removed while the lock
  // is held, also when `work` throws.
  struct RemoveUnused {
    TMVRDatabaseDataRegistry& registry;
    DatabaseDataPort& data;
    ~RemoveUnused() {
      if (data.IsDiskDatabase() && data.UserCount() == 0) registry.Remove(data);
    }
  } cleanup{registry, data};
  return work(data);
}

void TMVRLocalSession::CreateDatabase() {
  TMVRDatabaseDataRegistry& registry = TMVRDatabaseDataRegistry::Instance();
  std::lock_guard registry_guard(registry.Lock());
  // Checked first because FindOrCreate would hand back the open entry instead of failing.
  if (registry.Find(DatabaseName, Settings()) != nullptr) {
    throw EMVRException(20092, "Cannot create database. Database is already open");
  }
  DatabaseDataPort& data = registry.FindOrCreate(DatabaseName, Settings());
  try {
    data.CreateDatabase();
  } catch (...) {
    registry.Remove(data);
    throw;
  }
  registry.Remove(data);
}

void TMVRLocalSession::GetTableNames(std::vector<std::string>& names) {
  WithDatabaseData([&](DatabaseDataPort& data) { data.GetTableNames(names); });
}

bool TMVRLocalSession::TableExists(std::string_view name) {
  return WithDatabaseData([&](DatabaseDataPort& data) { return data.TableExists(name); });
}

void TMVRLocalSession::Commit(bool flush) {
  RequireTransaction();
  if (DatabaseData != nullptr) DatabaseData->Commit(SessionID, flush);
  // Reached only when the commit succeeds; after an exception the session still counts as in a
  // transaction and can roll back.
  InTransaction = false;
}

void TMVRLocalSession::Rollback() {
  RequireTransaction();
  if (DatabaseData != nullptr) DatabaseData->Rollback(SessionID);
  InTransaction = false;
}

void TMVRLocalSession::FlushDatabase() {
  if (DatabaseData != nullptr) DatabaseData->FlushFileBuffers();
}

}  // namespace mvr
