// TMVRDatabase: the database connection component. It names a database
// (DatabaseName) that datasets refer to, holds the connection settings, and
// while connected owns one engine session. It belongs to one session
// component (SessionName; empty: the default session "Default").
//
// Open checks the name, binds to the session, checks that the file exists,
// connects, and while the file rejects the password (30445) asks for
// another one (OnPassword, else the password dialog unless SilentMode); it
// offers repair of a file that was not closed cleanly. Close closes every
// dataset that uses the connection first.
//
// Owned by its owner component (an auto-created one by its session). Opens
// run under the process-wide session lock; otherwise one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"

namespace mvr {

class TMVRDataSet;
class TMVRLocalSession;
class TMVRSession;

class TMVRDatabase final : public platform::TComponent {
 public:
  using PasswordEvent = std::function<void(TMVRDatabase& sender, bool& do_continue)>;
  using NotifyEvent = std::function<void(TMVRDatabase& sender)>;
  using ProgressEvent = std::function<void(TMVRDatabase& sender, double percent_done, bool& do_continue)>;
  using NeedRepairEvent = std::function<void(TMVRDatabase& sender, bool& do_repair)>;

  static constexpr const char* kCurrentVersion = "6.02 ";
  static constexpr const char* kRepairQuestion =
      "Database file was not correctly closed last time. Do you want to repair it?";
  static constexpr const char* kConversionNotice =
      "Database file you are opening is of old format. It will be converted to the current Molvenar "
      "Database format now. It is recommended to make a backup of the database before continuing.";
  static constexpr const char* kRepairingMessage = "Repairing Database...";

  explicit TMVRDatabase(platform::TComponent* owner = nullptr);
  // Closes, then leaves its session component.
  ~TMVRDatabase() override;

  // Errors: "Database name missing", 20002 for an unknown session, "Database
  // file '%s' does not exist", "Database open error", 30445 when the password
  // is rejected and no other is supplied, and the engine's open errors
  // (10470, 20235, 20298, ...). A failed open leaves it disconnected.
  void Open();
  void Close();
  bool Connected() const noexcept { return session_ != nullptr; }
  void SetConnected(bool connected);

  std::string CurrentVersion() const { return kCurrentVersion; }
  const std::string& DatabaseFileName() const noexcept { return database_file_name_; }
  // A different name closes the connection first.
  void SetDatabaseFileName(std::string_view file_name);
  const std::string& DatabaseName() const noexcept { return database_name_; }
  // Refused while connected ("Cannot perform this operation on an open
  // database") and for a name another component of the session has
  // ("Duplicate database name '%s'"; an unheld auto-created one is destroyed instead).
  void SetDatabaseName(std::string_view name);
  const std::string& SessionName() const noexcept { return session_name_; }
  void SetSessionName(std::string_view name);
  const std::string& Password() const noexcept { return password_; }
  void SetPassword(std::string_view password) { password_ = std::string(password); }

  bool Exclusive() const noexcept { return exclusive_; }
  void SetExclusive(bool value) noexcept { exclusive_ = value; }
  bool ReadOnly() const noexcept { return read_only_; }
  void SetReadOnly(bool value) noexcept { read_only_ = value; }
  bool HandleShared() const noexcept { return handle_shared_; }
  void SetHandleShared(bool value) noexcept { handle_shared_ = value; }
  bool KeepConnection() const noexcept { return keep_connection_; }
  // false while no dataset holds the connection closes it.
  void SetKeepConnection(bool value);
  std::int32_t MaxConnections() const noexcept { return max_connections_; }
  void SetMaxConnections(std::int32_t value) noexcept { max_connections_ = value; }
  bool MultiUser() const noexcept { return multi_user_; }
  void SetMultiUser(bool value) noexcept { multi_user_ = value; }
  bool SilentMode() const noexcept { return silent_mode_; }
  void SetSilentMode(bool value) noexcept { silent_mode_ = value; }
  // Read BLOBs of this database's tables stay in memory.
  bool DisableTempFiles() const noexcept { return disable_temp_files_; }
  void SetDisableTempFiles(bool value) noexcept { disable_temp_files_ = value; }

  std::uint8_t CipherId() const noexcept { return cipher_id_; }
  void SetCipherId(std::uint8_t id) noexcept { cipher_id_ = id; }
  // Locale of the text order of index keys (ICU name, default "en-US");
  // taken when the database is opened.
  const std::string& Collation() const noexcept { return collation_; }
  void SetCollation(std::string_view locale) { collation_ = std::string(locale); }
  // Code page of the file's single-byte text (ICU converter name, default
  // "ISO-8859-1"): the collation decodes it before comparing; taken when the
  // database is opened. An unknown name, or one whose units are not bytes,
  // raises kCodePageUnknown here.
  const std::string& CodePage() const noexcept { return code_page_; }
  void SetCodePage(std::string_view name);
  std::int32_t PageSize() const noexcept { return page_size_; }
  void SetPageSize(std::int32_t size) noexcept { page_size_ = size; }
  std::int32_t ExtentPageCount() const noexcept { return extent_page_count_; }
  void SetExtentPageCount(std::int32_t count) noexcept { extent_page_count_ = count; }

  PasswordEvent OnPassword;
  NeedRepairEvent OnNeedRepair;
  NotifyEvent BeforeRepair;
  ProgressEvent OnRepairProgress;
  NotifyEvent AfterRepair;

  // The engine session while connected; null otherwise.
  TMVRLocalSession* EngineSession() const noexcept { return session_; }
  TMVRSession* SessionComponent() const noexcept { return session_component_; }
  bool AutoCreated() const noexcept { return auto_created_; }
  std::int32_t RefCount() const noexcept { return ref_count_; }
  const std::vector<TMVRDataSet*>& DataSets() const noexcept { return datasets_; }

  // Rebuilds the file (repair and conversion): a new database in a
  // ReplacementFile beside it, every table copied, then the new file takes
  // the old one's place. Runs disconnected; a failure (also a file name that
  // is not a regular file) leaves the old file as it was, and nothing else
  // behind, and raises 20238.
  void RepairDatabase();
  // Replaces the table copy of the rebuild (tests use it); without one the
  // disk tables are copied record by record (CopyTables).
  using TableCopier = std::function<void(TMVRDatabase& source, const std::string& target_file,
                                         const std::function<bool(double)>& progress)>;
  static TableCopier SetTableCopier(TableCopier copier);

  // Used by the session component and the datasets.
  void MarkAutoCreated() noexcept { auto_created_ = true; }
  void AddRef() noexcept { ++ref_count_; }
  std::int32_t Release() noexcept { return ref_count_ > 0 ? --ref_count_ : 0; }
  void AddDataSet(TMVRDataSet& dataset);
  // The session component is going away: forget it (the connection is closed already).
  void SessionDestroyed() noexcept { session_component_ = nullptr; }
  void RemoveDataSet(TMVRDataSet& dataset);

 private:
  void BindSession();
  void LeaveSession() noexcept;
  std::unique_ptr<TMVRLocalSession> NewEngineSession() const;
  void ConnectLoop();
  bool SupplyNewPassword();
  // Asks whether to repair; true when the rebuild should run.
  bool AskRepair(double file_version);
  bool ReportRepairProgress(double percent);
  void ReadBack();

  std::string database_file_name_;
  std::string database_name_;
  std::string session_name_;
  std::string password_;
  bool exclusive_ = false;
  bool read_only_ = false;
  bool handle_shared_ = false;
  bool keep_connection_ = true;
  std::int32_t max_connections_ = 500;
  bool multi_user_ = false;
  bool silent_mode_ = false;
  bool disable_temp_files_ = false;
  std::uint8_t cipher_id_ = 0;
  std::int32_t page_size_ = 4096;
  std::string collation_ = "en-US";
  std::string code_page_ = "ISO-8859-1";
  std::int32_t extent_page_count_ = 8;

  std::vector<TMVRDataSet*> datasets_;
  bool auto_created_ = false;
  bool shared_handle_ = false;
  bool in_conversion_ = false;
  std::int32_t ref_count_ = 0;
  TMVRLocalSession* session_ = nullptr;  // owned unless shared_handle_
  TMVRSession* session_component_ = nullptr;
};

}  // namespace mvr
