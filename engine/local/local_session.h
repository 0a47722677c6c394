// TMVRLocalSession: the engine session of this process's own engine. On
// connect it finds or creates the database data of its file in the registry,
// joins it, and reads back what the file says (read-only state, password
// record, page geometry, connection limit).
//
// Owned by its database component; the registry and its entries outlive it.
#pragma once

#include "engine/disk/database_header.h"
#include "engine/local/base_session.h"
#include "engine/local/database_data_port.h"

namespace mvr {

class TMVRLocalSession final : public TMVRBaseSession {
 public:
  TMVRLocalSession() = default;
  // Destroying a connected session leaves the database data connected: the
  // owner disconnects first.
  ~TMVRLocalSession() override = default;

  bool IsConnected() const override { return DatabaseData != nullptr; }
  // true: joins the database data (the first session opens the file and its
  // errors pass through: 10470, 30445, ...); 20235 for a mode mismatch; 20298
  // when an earlier session opened the encrypted file with another password.
  // false: leaves it; the last session of a file database removes it from the
  // registry. Both do nothing when already in the requested state.
  void SetConnected(bool value) override;
  // Creates the file; 20092 when its database data is open.
  void CreateDatabase() override;
  void GetTableNames(std::vector<std::string>& names) override;
  bool TableExists(std::string_view name) override;
  void Commit(bool flush) override;
  void Rollback() override;
  void FlushDatabase() override;

  DatabaseDataPort* DatabaseData = nullptr;
  TMVRPassword Password;
  std::int32_t PageSize = 4096;
  // Locale of the text order of index keys (ICU locale name).
  std::string Collation = "en-US";
  // Code page of single-byte text (ICU converter name).
  std::string CodePage = "ISO-8859-1";
  std::int32_t ExtentPageCount = 8;

 private:
  DatabaseDataSettings Settings() const;
  void Connect();
  void Disconnect();
  // Runs `work` on this session's database data, creating an unconnected one
  // for the call (and removing it again) when the session is not connected.
  template <typename Work>
  auto WithDatabaseData(Work work);
};

}  // namespace mvr
