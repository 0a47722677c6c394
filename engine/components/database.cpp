/*
 * Connects a component to one database file and holds that connection for the datasets using it.
 * Open binds the component to its session, then either borrows the engine session of an open
 * database with the same name or enters ConnectLoop, which retries until a connect succeeds or an
 * error escapes. A file that reports NeedRepair can pass through AskRepair to RepairDatabase,
 * which builds a replacement file before the loop connects again. After a connect of its own,
 * ReadBack copies the engine's settings over the component's. Close shuts the datasets first, then
 * destroys the engine session unless it was borrowed.
 */
#include "engine/components/database.h"

#include <filesystem>
#include <system_error>

#include "engine/common/mvr_exception.h"
#include "engine/components/dataset.h"
#include "engine/components/dialogs.h"
#include "engine/components/session.h"
#include "engine/components/session_list.h"
#include "engine/core/code_page.h"
#include "engine/core/index/locale_collation.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/database_header.h"
#include "engine/disk/replacement_file.h"
#include "engine/local/local_session.h"
#include "engine/local/table_copy.h"
#include "platform/field_defs.h"
#include "platform/format.h"

namespace mvr {
namespace {

constexpr std::int32_t kWrongPassword = 30445;
// A rebuilt file is made as a new database file is (owner write, all read, less the umask).
constexpr mode_t kRebuiltFileMode = 0644;
constexpr const char* kConversionFailed =
    "Cannot convert database to the new format. Please contact technical support for help.";

// A function-local static exists from its first use, so a copier can be installed even during
// static initialisation.
TMVRDatabase::TableCopier& InstalledCopier() {
  static TMVRDatabase::TableCopier copier;
  return copier;
}

}  // namespace

// Returns the previous copier so that the caller can put it back; an empty one brings back the
// built-in CopyTables path.
TMVRDatabase::TableCopier TMVRDatabase::SetTableCopier(TableCopier copier) {
  return std::exchange(InstalledCopier(), std::move(copier));
}

TMVRDatabase::TMVRDatabase(platform::TComponent* owner) : platform::TComponent(owner) {
  if (auto* session = dynamic_cast<TMVRSession*>(owner)) session_name_ = session->SessionName();
}

TMVRDatabase::~TMVRDatabase() {
  // Close comes before LeaveSession because its closing notification goes through
  // session_component_.
  BeginDestroy();
  try {
    Close();
  } catch (...) {
    // Destruction releases what it can.
  }
  LeaveSession();
}

void TMVRDatabase::SetConnected(bool connected) {
  if (connected) {
    Open();
  } else {
    Close();
  }
}

void TMVRDatabase::SetDatabaseFileName(std::string_view file_name) {
  if (file_name == database_file_name_) return;
  Close();
  database_file_name_ = std::string(file_name);
}

void TMVRDatabase::SetDatabaseName(std::string_view name) {
  if (Connected()) DatabaseError("Cannot perform this operation on an open database");
  TMVRSession* session = session_component_;
  // When no session is found, the name is only stored and BindSession attaches the component at
  // Open.
  if (session == nullptr && TMVRSessionList::Exists())
    session = TMVRSessionList::Instance().FindSession(session_name_);
  if (session != nullptr && !name.empty()) {
    TMVRDatabase* other = session->FindDatabase(name);
    if (other != nullptr && other != this) {
      // An auto-created database with no references gives up its name; any other holder of the
      // name raises the duplicate error.
      if (other->AutoCreated() && other->RefCount() == 0) {
        delete other;
      } else {
        DatabaseError(platform::Format("Duplicate database name '%s'", {name}));
      }
    }
  }
  database_name_ = std::string(name);
  // Datasets find the component through its session from now on; the
  // session is activated only when the component opens.
  if (session_component_ == nullptr && session != nullptr) {
    session_component_ = session;
    session->AddDatabase(*this);
  }
}

void TMVRDatabase::SetSessionName(std::string_view name) {
  if (Connected()) DatabaseError("Cannot perform this operation on an open database");
  // Names that differ only in case mean the same session, so the new spelling is kept without
  // leaving it.
  if (platform::SameText(name, session_name_)) {
    session_name_ = std::string(name);
    return;
  }
  LeaveSession();
  session_name_ = std::string(name);
}

void TMVRDatabase::SetCodePage(std::string_view name) {
  const std::string wanted(name);
  // Called only for its exception: an unknown name leaves code_page_ as it was.
  TMVRCodePage::ForName(wanted);  // kCodePageUnknown
  code_page_ = wanted;
}

void TMVRDatabase::SetKeepConnection(bool value) {
  keep_connection_ = value;
  // Both counts must be clear; with a reference or dataset left, turning the flag off does not
  // close the connection here.
  if (!value && ref_count_ == 0 && datasets_.empty()) Close();
}

void TMVRDatabase::BindSession() {
  TMVRSession& session = TMVRSessionList::Instance().OpenSession(session_name_);  // 20002
  if (session_component_ == &session) return;
  LeaveSession();
  session_component_ = &session;
  session.AddDatabase(*this);
}

void TMVRDatabase::LeaveSession() noexcept {
  if (session_component_ == nullptr) return;
  // The pointer is cleared first, so a nested call returns at once. Exceptions stop here because
  // the destructor also takes this path.
  TMVRSession* session = std::exchange(session_component_, nullptr);
  try {
    session->RemoveDatabase(*this);
  } catch (...) {
  }
}

// Built afresh for each attempt in ConnectLoop, so a newly supplied password or the cipher read
// before a repair takes effect on the next pass.
std::unique_ptr<TMVRLocalSession> TMVRDatabase::NewEngineSession() const {
  auto session = std::make_unique<TMVRLocalSession>();
  session->DatabaseName = database_name_;
  session->DatabaseFileName = database_file_name_;
  session->Password = TMVRPassword(password_, cipher_id_);
  session->PageSize = page_size_;
  session->Collation = collation_;
  session->CodePage = code_page_;
  session->ExtentPageCount = extent_page_count_;
  session->MaxConnections = max_connections_;
  session->ReadOnly = read_only_;
  session->Exclusive = exclusive_;
  session->MultiUser = multi_user_;
  if (multi_user_) session->SessionName = session_name_;
  return session;
}

void TMVRDatabase::Open() {
  if (session_ != nullptr) return;
  if (database_name_.empty() && !auto_created_) DatabaseError("Database name missing");
  BindSession();
  TMVRSession& session = *session_component_;
  session.SetActive(true);
  if (handle_shared_) {
    for (TMVRDatabase* other : session.Databases()) {
      if (other != this && other->Connected() && other->HandleShared() &&
          platform::SameText(other->DatabaseName(), database_name_)) {
        // A borrowed session skips the file check, ReadBack and the opened notification. The
        // shared_handle_ flag tells Close to drop the pointer without disconnecting or deleting.
        session_ = other->EngineSession();
        shared_handle_ = true;
        return;
      }
    }
  }
  TMVRSessionGuard guard(session);
  if (!auto_created_) {
    std::error_code error;
    // With the error_code overload, a path that cannot be examined counts as missing instead of
    // throwing a filesystem error.
    if (!std::filesystem::exists(database_file_name_, error)) {
      DatabaseError(platform::Format("Database file '%s' does not exist", {database_file_name_}));
    }
  }
  ConnectLoop();
  ReadBack();
  if (session.DatabaseNotification) session.DatabaseNotification(*this, TMVRDatabaseEvent::kOpened);
}

void TMVRDatabase::ConnectLoop() {
  for (;;) {
    // Declared outside the try block so that the handler can still disconnect a half-opened
    // session.
    std::unique_ptr<TMVRLocalSession> engine_session;
    try {
      engine_session = NewEngineSession();
      if (!engine_session) DatabaseError("Database open error");
      engine_session->SetConnected(true);
      if (engine_session->NeedRepair && !silent_mode_ &&
          AskRepair(engine_session->DatabaseData->FileVersion())) {
        // The rebuild keeps the file's own cipher and geometry.
        cipher_id_ = engine_session->Password.cipher_id;
        page_size_ = engine_session->PageSize;
        extent_page_count_ = engine_session->ExtentPageCount;
        max_connections_ = engine_session->MaxConnections;
        // This connection must be gone before RepairDatabase reads the same file and puts another
        // in its place.
        engine_session->SetConnected(false);
        engine_session.reset();
        RepairDatabase();
        continue;  // connect anew to the rebuilt file
      }
      // Ownership moves to the raw session_ pointer; Close wraps it in a unique_ptr again.
      session_ = engine_session.release();
      shared_handle_ = false;
      return;
    } catch (const EMVRException& error) {
      if (engine_session) {
        try {
          engine_session->SetConnected(false);
        } catch (...) {
        }
      }
      // Only a wrong password is retried, and only while SupplyNewPassword agrees. Otherwise the
      // original connect error goes on to the caller.
      if (error.NativeError() != kWrongPassword || !SupplyNewPassword()) throw;
    }
  }
}

bool TMVRDatabase::SupplyNewPassword() {
  // A handler replaces the dialog and has to set the password itself. One that does nothing leaves
  // do_continue false, which ends the retries.
  if (OnPassword) {
    bool do_continue = false;
    OnPassword(*this, do_continue);
    return do_continue;
  }
  if (silent_mode_) return false;
  std::string typed;
  if (!Dialogs().ShowPasswordDialog({}, typed)) return false;
  password_ = typed;
  return true;
}

// From kMinimumCurrentVersion upwards the rebuild is optional and a refusal opens the file as it
// is. Below it the user is only informed, and the conversion goes ahead.
bool TMVRDatabase::AskRepair(double file_version) {
  if (file_version >= kMinimumCurrentVersion) {
    if (OnNeedRepair) {
      bool do_repair = false;
      OnNeedRepair(*this, do_repair);
      return do_repair;
    }
    return !in_conversion_ && Dialogs().Confirm(kRepairQuestion);
  }
  if (in_conversion_) return false;
  Dialogs().Inform(kConversionNotice);
  return true;
}

void TMVRDatabase::ReadBack() {
  read_only_ = session_->ReadOnly;
  cipher_id_ = session_->Password.cipher_id;
  page_size_ = session_->PageSize;
  extent_page_count_ = session_->ExtentPageCount;
  max_connections_ = session_->MaxConnections;
}

void TMVRDatabase::Close() {
  if (session_ == nullptr) return;
  // Sent while session_ is still set, so the handler sees an open database.
  if (session_component_ != nullptr && session_component_->DatabaseNotification) {
    session_component_->DatabaseNotification(*this, TMVRDatabaseEvent::kClosing);
  }
  while (!datasets_.empty()) datasets_.back()->Close();
  // Clearing session_ before disconnecting makes a nested Close return at once.
  TMVRLocalSession* session = std::exchange(session_, nullptr);
  if (!std::exchange(shared_handle_, false)) {
    std::unique_ptr<TMVRLocalSession> owned(session);
    owned->SetConnected(false);
  }
  ref_count_ = 0;
}

void TMVRDatabase::AddDataSet(TMVRDataSet& dataset) { datasets_.push_back(&dataset); }

// Close loops until the list is empty, so a closing dataset has to be removed here. One call
// erases all entries for the dataset, and an absent one does no harm.
void TMVRDatabase::RemoveDataSet(TMVRDataSet& dataset) { std::erase(datasets_, &dataset); }

bool TMVRDatabase::ReportRepairProgress(double percent) {
  bool do_continue = true;
  if (OnRepairProgress) OnRepairProgress(*this, percent, do_continue);
  return do_continue;
}

void TMVRDatabase::RepairDatabase() {
  // The old value is saved rather than assumed false, so a nested repair does not clear the flag
  // for the outer one.
  const bool saved_conversion = std::exchange(in_conversion_, true);
  std::unique_ptr<TMVRWaitDialog> wait;
  if (!silent_mode_ && !OnRepairProgress) {
    wait = Dialogs().CreateWaitDialog();
    wait->Start(kRepairingMessage);
    wait->Step(0);
    wait->ShowNow();
  }
  auto progress = [&](double percent) {
    bool go_on = ReportRepairProgress(percent);
    // Step stands first so the dialog advances even after the handler has said stop; either can
    // turn the answer to false. The percentage is truncated, so 42.9 shows as 42.
    if (wait) go_on = wait->Step(static_cast<std::int32_t>(percent)) && go_on;
    return go_on;
  };
  if (BeforeRepair) BeforeRepair(*this);
  try {
    // The rebuild is written under no name in the file's folder and takes
    // the file's place only when complete: an interrupted or failed repair
    // leaves the old file and nothing else.
    ReplacementFile replacement(database_file_name_, {.mode = kRebuiltFileMode});
    const std::string& target = replacement.ContentPath();
    DatabaseCreateOptions options;
    options.page_size = page_size_;
    options.extent_page_count = extent_page_count_;
    options.max_connections = max_connections_;
    options.in_empty_file = true;
    DatabaseCatalog::CreateDatabase(target, TMVRPassword(password_, cipher_id_), options);

    TMVRLocalSession source;
    source.DatabaseName = database_name_;
    source.DatabaseFileName = database_file_name_;
    source.Password = TMVRPassword(password_, cipher_id_);
    std::vector<std::string> tables;
    source.GetTableNames(tables);
    TableCopier copier = InstalledCopier();
    // An installed copier runs even when the table list is empty, whereas the built-in copy is
    // skipped then.
    if (copier) {
      copier(*this, target, progress);
    } else if (!tables.empty()) {
      // The trees are rebuilt in the order the database reads them with.
      CopyTables(database_file_name_, target, TMVRPassword(password_, cipher_id_), progress,
                 &TMVRLocaleCollation::ForLocale(collation_, code_page_));
    }
    progress(100);
    replacement.Commit();
  } catch (...) {
    in_conversion_ = saved_conversion;
    if (wait) wait->Finish();
    // Any failure inside the try block becomes 20238, without its original cause. As this is not
    // kWrongPassword, ConnectLoop passes it on instead of asking for a password.
    throw EMVRException(20238, kConversionFailed);
  }
  in_conversion_ = saved_conversion;
  if (wait) wait->Finish();
  if (AfterRepair) AfterRepair(*this);
}

}  // namespace mvr
