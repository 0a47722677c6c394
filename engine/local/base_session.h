// TMVRBaseSession: an engine session, the link between one connected
// database component and one database data object. It carries the
// connection settings in, the effective settings out, and the session's
// private named objects. TMVRLocalSession is the kind this engine has.
//
// Owned by the database component that connected it; used from that
// component's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mvr {

// A session-private named object (a sequence value of the SQL engine and the like).
struct TMVRSessionNamedObject {
  std::int32_t ObjectID = -1;
  std::string Name;
  virtual ~TMVRSessionNamedObject() = default;
};

class TMVRBaseSession {
 public:
  TMVRBaseSession() = default;
  TMVRBaseSession(const TMVRBaseSession&) = delete;
  TMVRBaseSession& operator=(const TMVRBaseSession&) = delete;
  // Destroys the named objects; does not disconnect (the owner does).
  virtual ~TMVRBaseSession() = default;

  virtual bool IsConnected() const = 0;
  virtual void SetConnected(bool value) = 0;
  virtual void CreateDatabase() = 0;
  virtual void GetTableNames(std::vector<std::string>& names) = 0;
  virtual bool TableExists(std::string_view name) = 0;

  // Replaces an object of the same ID (or, for ID -1, of the same name) and appends.
  void AddNamedObject(std::unique_ptr<TMVRSessionNamedObject> object);
  TMVRSessionNamedObject* FindNamedObject(std::string_view name) const;
  TMVRSessionNamedObject* FindNamedObjectByID(std::int32_t id) const;
  void RemoveNamedObject(std::int32_t id);

  void StartTransaction() { InTransaction = true; }
  // Both raise 20229 without a transaction.
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;
  virtual void FlushDatabase() = 0;

  std::string DatabaseName;
  std::string DatabaseFileName;
  std::int32_t SessionID = -1;
  bool InTransaction = false;
  bool ReadOnly = false;
  bool Exclusive = false;
  std::int32_t MaxConnections = 500;
  bool NeedRepair = false;
  bool MultiUser = false;
  std::string SessionName;

 protected:
  void RequireTransaction() const;

 private:
  std::vector<std::unique_ptr<TMVRSessionNamedObject>> named_objects_;
};

}  // namespace mvr
