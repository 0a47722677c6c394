/*
 * Reads, changes and creates one table of a database file, keeping record pages, BLOB pages and
 * index trees in step within a session. Opening loads the definitions first, sizes the managers
 * from them and then loads the counts; the save methods write the same parts in the same order.
 * Record and index writes pass through CommitOrRollBack, which either commits pages, state and
 * moved roots together or puts both file and memory back. WriteInOneCommit stretches that bracket
 * over several writes by means of a shared flag and a kept first failure. Reads go through
 * GetRecord, which in a shared database first takes a table lock and reloads the state under it.
 */
#include "engine/disk/disk_table.h"

#include <algorithm>
#include <limits>
#include <random>

#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/compression/memory_stream.h"
#include "engine/core/index/locale_collation.h"
#include "engine/core/metadata/stream_io.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_page_manager.h"
#include "engine/disk/free_space_manager.h"
#include "engine/disk/table_lock_manager.h"

namespace mvr {

namespace {

// These two types are the ones enforced through an index; for them the constraint's Object refers
// to that index, while Create resolves the Object of other types as a field.
bool IsKeyConstraint(const TMVRConstraintDef& constraint) {
  return constraint.ConstraintType() == TMVRConstraintType::kPrimary ||
         constraint.ConstraintType() == TMVRConstraintType::kUnique;
}

}  // namespace

// Opens the internal files and makes the record manager, but reads no definitions or state. The
// opening constructor delegates here and then loads both; Create comes here directly and fills in
// the definitions itself.
TMVRDiskTable::TMVRDiskTable(TMVRDiskPageManager& page_manager, const TableListEntry& entry,
                             bool blobs_in_memory)
    : page_manager_(page_manager),
      name_(entry.name),
      table_id_(entry.table_id),
      blobs_in_memory_(blobs_in_memory),
      metadata_file_(page_manager, kPageTypeTableMetaData),
      state_file_(page_manager, kPageTypeTableMostUpdated),
      locks_file_(page_manager),
      temporary_pages_(std::make_unique<TMVRTemporaryPageManager>(
          page_manager.PageSize(), page_manager.PageHeaderSize(), blobs_in_memory)),
      collation_(&TMVRLocaleCollation::ForLocale(TMVRLocaleCollation::kDefaultLocale)) {
  metadata_file_.Open(entry.metadata_start_page_no);
  state_file_.Open(entry.state_start_page_no);
  // The locks file serves only the table locks of a shared database.
  if (page_manager_.MultiUser()) locks_file_.Open(entry.locks_start_page_no);
  // Made before any field is known, because LoadMetadata hands it the root of the record page
  // index. Its record sizes follow in BuildManagers.
  records_ = std::make_unique<TMVRDiskRecordManager>(page_manager_, fields_, table_id_);
  records_->SetStrictPageCheck(page_manager_.Header().version >= 2.99);
  // The question is put to the free space manager at each call, not answered once here. The lambda
  // captures this, so it depends on the table staying at one address; the deleted copy operations
  // see to that.
  records_->SetRelaxedCheck([this] { return page_manager_.FreeSpace().RelaxedPageCheck(); });
}

// The order is fixed: BuildManagers needs the field layout and BLOB root that LoadMetadata brings,
// and the state is loaded into a record manager that already knows its sizes.
TMVRDiskTable::TMVRDiskTable(TMVRDiskPageManager& page_manager, const TableListEntry& entry,
                             std::int32_t session, bool blobs_in_memory, bool repair)
    : TMVRDiskTable(page_manager, entry, blobs_in_memory) {
  LoadMetadata(session);
  BuildManagers();
  if (repair) {
    LoadStateOrRepair(session);
  } else {
    LoadState(session);
  }
}

// Runs in two stages. A state that loads and passes the record count check returns early; a
// platform exception from either step leads on to the rebuild, while other exception types pass
// straight to the caller.
void TMVRDiskTable::LoadStateOrRepair(std::int32_t session) {
  try {
    LoadState(session);
    records_->RecordPageIndex().VerifyRecordCount(session, records_->RecordCount());
    return;
  } catch (const platform::Exception&) {
    // The limit itself is refused too: with 4000 data bytes in a page, a stored record of 4000
    // bytes raises 10512, while one of 3999 goes on to the rebuild.
    if (fields_.StoredRecordSize() >= page_manager_.PageDataSize()) {
      throw EMVRException(10512, "Cannot repair page index for large table. Table name: \"%s\"", {name_});
    }
  }
  try {
    auto& free_space = page_manager_.FreeSpace();
    // The rebuild is given the total page count and a test for pages in use, both from the free
    // space manager, so it does not depend on the page index that just failed.
    records_->RebuildPageIndex(session, free_space.TotalPageCount(),
                               [&](std::int32_t page_no) { return free_space.IsPageUsed(page_no); });
    // Both files must follow a rebuild: the metadata holds the root of the record page index, the
    // state holds the record count.
    SaveMetadata(session);
    SaveState(session);
    page_manager_.Commit(session);
  } catch (...) {
    page_manager_.Rollback(session);
    throw;
  }
}

TMVRDiskTable::~TMVRDiskTable() = default;

std::unique_ptr<TMVRDiskTable> TMVRDiskTable::Open(DatabaseCatalog& catalog, std::string_view name,
                                                   std::int32_t session, bool blobs_in_memory, bool repair) {
  const TableListEntry& entry = catalog.Tables().GetTableInfo(name);
  return std::make_unique<TMVRDiskTable>(catalog.PageManager(), entry, session, blobs_in_memory, repair);
}

// Call only once the field layout is calculated and blob_root_ holds its loaded value. A table
// without BLOB fields leaves blobs_ null, which the rest of the class tests before any BLOB work.
void TMVRDiskTable::BuildManagers() {
  records_->Initialize(fields_.RecordBufferSize(), fields_.StoredRecordSize(), FieldDefs().Count());
  if (fields_.HasBlobFields()) {
    blobs_ = std::make_unique<TMVRDiskBlobManager>(page_manager_, fields_);
    blobs_->BlobPageIndex().SetRoot(blob_root_);
  }
}

// The BLOB manager's root is the current one; blob_root_ is only what the metadata held at
// loading. Without a BLOB manager that loaded value is returned, so saving the metadata writes it
// back unchanged.
std::int32_t TMVRDiskTable::BlobPageIndexRoot() const {
  return blobs_ ? blobs_->BlobPageIndex().RootPageNo() : blob_root_;
}

// ----------------------------------------------------------- streams

// Runs one write operation, saves the state and commits the session; on any
// failure the session is rolled back and the state read again, so the table
// object never keeps counts the file does not hold. Inside WriteInOneCommit
// the outer call commits or rolls back for all of them.
template <typename Operation>
void TMVRDiskTable::CommitOrRollBack(std::int32_t session, Operation&& operation) {
  // Within a group there is no snapshot, commit or rollback per operation: WriteInOneCommit took
  // its snapshot before the work began and undoes the whole group.
  if (in_one_commit_) {
    try {
      RefreshTemporaryIndexes(session);
      operation();
    } catch (...) {
      // Only the first failure is kept, since later ones may merely follow from it. Keeping it
      // here lets the group fail even when the caller's work swallows the exception.
      if (!one_commit_failure_) one_commit_failure_ = std::current_exception();
      throw;
    }
    return;
  }
  TMVRIndexDefs saved_indexes;
  // With no indexes the snapshot stays empty, and assigning it during a rollback removes a
  // definition that the failed operation had added.
  if (indexes_.Count() > 0) saved_indexes.Assign(indexes_);
  try {
    // Temporary indexes are brought up to the current change count first, so that the key changes
    // of the operation are applied to trees that match the records.
    RefreshTemporaryIndexes(session);
    operation();
    // Inside the try on purpose: a failure while saving the state or committing must undo the
    // operation as well.
    CommitWrites(session);
  } catch (...) {
    RollBackWrites(session, saved_indexes);
    throw;
  }
}

void TMVRDiskTable::WriteInOneCommit(std::int32_t session, const std::function<void()>& work) {
  if (in_one_commit_) {
    work();  // already inside one: the outer call commits
    return;
  }
  TMVRIndexDefs saved_indexes;
  if (indexes_.Count() > 0) saved_indexes.Assign(indexes_);
  in_one_commit_ = true;
  one_commit_failure_ = nullptr;
  // Clears the flag on return and on exception alike. It is declared outside the try block, so the
  // flag is still set while the catch handler rolls back and falls only when the function is left.
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_one_commit_};
  try {
    work();
    // Reached when work returned normally although an operation inside it had failed. The rethrow
    // lands in the handler below, so nothing of the group is committed.
    if (one_commit_failure_) std::rethrow_exception(one_commit_failure_);
    CommitWrites(session);
  } catch (...) {
    RollBackWrites(session, saved_indexes);
    throw;
  }
}

// Index definitions whose roots moved go with the metadata; the temporary
// indexes' pages commit in their own store.
void TMVRDiskTable::CommitWrites(std::int32_t session) {
  // Metadata and state are written before the commit so that they belong to the same transaction
  // as the pages they describe. Without an index manager no index root can have moved, and the
  // metadata is left alone.
  if (index_manager_ && index_manager_->RootsChanged()) SaveMetadata(session);
  SaveState(session);
  page_manager_.Commit(session);
  temporary_pages_->Commit(session);
  // The mark is cleared only after both commits have passed; until then the moved roots still
  // count as unsaved.
  if (index_manager_) index_manager_->ClearRootsChanged();
}

// Index definitions changed in memory (roots, counters, added or dropped
// definitions) are put back too, and open index objects closed, since their
// roots may name pages the rollback took back.
void TMVRDiskTable::RollBackWrites(std::int32_t session, const TMVRIndexDefs& saved_indexes) {
  // Pages go back first, because LoadState at the end has to read the state file as it was before
  // the failed write. The definitions are restored before the open index objects are closed, so
  // later lookups start from the old roots.
  page_manager_.Rollback(session);
  temporary_pages_->Rollback(session);
  indexes_.Assign(saved_indexes);
  if (index_manager_) {
    index_manager_->CloseAllIndexes();
    index_manager_->ClearRootsChanged();
  }
  LoadState(session);
}

void TMVRDiskTable::EmptyTable(std::int32_t session) {
  RequireWritable();
  CommitOrRollBack(session, [&] {
    if (blobs_) {
      // BLOB values go first, while the records that name them can still be read. The BLOB manager
      // calls back with a visitor, and this lambda feeds it each record in natural order through
      // one reused buffer.
      blobs_->EmptyBlobs(session, [&](std::int32_t walk_session, const TMVRRecordBufferVisitor& visit) {
        std::vector<std::uint8_t> record = NewRecordBuffer();
        TMVRGetRecordRequest request;
        request.RecordBuffer = record;
        std::int64_t seen = 0;
        // The same request is passed again each time, so each call continues from where the last
        // one stopped. With three records, seen is 3 when the end is reported and the check below
        // passes; an end after two raises 20292.
        for (records_->GetRecord(walk_session, request); request.Result == TMVRGetResult::kDelivered;
             records_->GetRecord(walk_session, request), ++seen) {
          visit(record);
        }
        // A walk that stops short would leave BLOB values no record names.
        if (request.Result != TMVRGetResult::kEof || seen != records_->RecordCount()) {
          throw EMVRException(20292,
                              "Invalid table RecordPageIndex or MostUpdated. The walk ended after %d of %d "
                              "records",
                              {seen, records_->RecordCount()});
        }
      });
    }
    records_->EmptyTable(session);
    if (indexes_.Count() > 0) IndexManager().EmptyAllIndexes(session);
    // This changes the counters in memory only; the SaveState of the commit stores them, and a
    // rollback loads the old ones again.
    fields_.ResetCounters();
  });
}

// Reads the parts in exactly the order SaveMetadata writes them. The stream carries them back to
// back, so a part added or moved in one method must be changed in the other.
void TMVRDiskTable::LoadMetadata(std::int32_t session) {
  const auto size = metadata_file_.GetSize(session, true);
  TMVRMemoryStream stream;
  stream.SetSize64(size.logical_size);
  if (size.logical_size > 0) metadata_file_.ReadFile(session, stream.Memory(), true, size.logical_size);
  // ReadFile filled the stream's memory directly, so reading must be set to start at the first
  // byte.
  stream.SetPosition(0);
  fields_.LoadFieldDefs(stream);
  indexes_.LoadFromStream(stream);
  constraints_.LoadFromStream(stream);
  records_->LoadIndexRoot(stream);
  blob_root_ = metadata_io::Read<std::int32_t>(stream, project_errors::kReadPageIndexRoots);
  metadata_io::RequireStreamEnd(stream);
}

void TMVRDiskTable::LoadState(std::int32_t session) { LoadState(session, false); }

void TMVRDiskTable::LoadState(std::int32_t session, bool under_table_lock) {
  // Under a tracked table lock the state, once loaded, stays current until
  // the lock goes, so only the first load in the session revalidates.
  auto& bookkeeping = page_manager_.TablePagesCache();
  // Outside a table lock this is always true. Under one it is true until the session has been
  // marked as having loaded this table's state, then false, and the pages are read without the
  // extra check.
  const bool revalidate = !(under_table_lock && bookkeeping.IsStateLoaded(session, TableKey()));
  const auto size = state_file_.GetSize(session, revalidate);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size.logical_size));
  if (!buffer.empty()) state_file_.ReadFile(session, buffer.data(), revalidate, size.logical_size);
  std::int32_t offset = 0;
  // The field counters come first and move offset forward; the record manager goes on from there.
  // SaveState appends the two parts in the same order.
  fields_.LoadCounters(buffer.data(), size.logical_size, offset);
  records_->LoadState(buffer.data(), size.logical_size, offset);
  // Marked only after both parts have been read, so a load that throws is not taken for a current
  // state next time.
  if (under_table_lock) bookkeeping.StateLoaded(session, TableKey(), records_->ChangeCount());
}

void TMVRDiskTable::SaveMetadata(std::int32_t session) {
  TMVRMemoryStream stream;
  fields_.SaveFieldDefs(stream);
  indexes_.SaveToStream(stream);
  constraints_.SaveToStream(stream);
  records_->SaveIndexRoot(stream);
  metadata_io::Write<std::int32_t>(stream, BlobPageIndexRoot(), project_errors::kWritePageIndexRoots);
  // The write covers the stream's whole size, so the file is replaced by one complete set of
  // definitions and roots, not patched in part.
  metadata_file_.WriteFile(session, stream.Memory(), 1, 1, static_cast<std::int32_t>(stream.Size()));
}

void TMVRDiskTable::SaveState(std::int32_t session) {
  std::vector<std::uint8_t> buffer;
  fields_.SaveCounters(buffer);
  records_->SaveState(buffer);
  state_file_.WriteFile(session, buffer.data(), 0, 0, static_cast<std::int32_t>(buffer.size()));
}

// ------------------------------------------------------------- create

std::unique_ptr<TMVRDiskTable> TMVRDiskTable::Create(DatabaseCatalog& catalog, std::string_view name,
                                                     const TMVRFieldDefs& fields,
                                                     const TMVRConstraintDefs& constraints,
                                                     const TMVRIndexDefs& indexes, std::int32_t session) {
  // Checked before the catalog is touched, so this refusal uses up no table entry and no object
  // ID.
  if (fields.Count() == 0) throw EMVRException(20128, "Error creating table - no fields were specified");
  TMVRDiskPageManager& manager = catalog.PageManager();
  std::unique_ptr<TMVRDiskTable> table;
  // One commit in the system session stores the table list entry, the
  // table's files and its first content; a failure rolls all of it back.
  catalog.AddTable(name, [&](const TableListEntry& entry) {
    // Uses new because the constructor is private and std::make_unique could not reach it.
    table.reset(new TMVRDiskTable(manager, entry, true));
    table->fields_.FieldDefs().Assign(fields);
    for (std::int32_t i = 0; i < table->FieldDefs().Count(); ++i) {
      table->fields_.FieldDefs().Field(i).SetObjectID(manager.GetNextObjectID());
    }
    // The layout needs the complete field list, and BuildManagers below takes its buffer and
    // record sizes from it.
    table->fields_.CalculateLayout();
    table->fields_.ResetCounters();
    table->constraints_.Assign(constraints);
    std::random_device device;
    std::mt19937 random(device());
    // Constraints get their names and indexes their IDs before the loop below, which looks up each
    // key constraint's index by name and copies its ID.
    table->constraints_.NameConstraints(name, [&] { return random(); });
    table->AssignIndexDefs(indexes, [&] { return manager.GetNextObjectID(); });
    for (std::int32_t i = 0; i < table->constraints_.Count(); ++i) {
      TMVRConstraintDef& constraint = table->constraints_.Constraint(i);
      constraint.SetObjectID(manager.GetNextObjectID());
      constraint.Table = {std::string(name), entry.table_id};
      if (IsKeyConstraint(constraint)) {
        // A key constraint names its index.
        if (const auto* index = table->indexes_.FindByName(constraint.Object.Name)) {
          constraint.Object.ObjectID = index->ObjectID();
        }
        // Its key fields name fields whose IDs were only just given.
        for (TMVRObjectRef& key_field : static_cast<TMVRConstraintDefUnique&>(constraint).KeyFields) {
          if (const auto* field = table->FieldDefs().FindField(key_field.Name)) {
            key_field.ObjectID = field->ObjectID();
          }
        }
      } else if (const auto* field = table->FieldDefs().FindField(constraint.Object.Name)) {
        constraint.Object.ObjectID = field->ObjectID();
      }
    }
    table->BuildManagers();
    // The page index roots and index trees must exist before SaveMetadata, which writes their root
    // page numbers. All of it runs in the system session, the one the catalog entry is committed
    // in.
    table->records_->RecordPageIndex().CreateRoot(kSystemSessionId);
    if (table->blobs_) table->blobs_->BlobPageIndex().CreateRoot(kSystemSessionId);
    if (table->indexes_.Count() > 0) table->IndexManager().BuildAllIndexes(kSystemSessionId, false);
    table->SaveMetadata(kSystemSessionId);
    table->SaveState(kSystemSessionId);
  });
  return table;
}

// ------------------------------------------------------------ records

std::vector<std::uint8_t> TMVRDiskTable::NewRecordBuffer() {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(fields_.RecordBufferSize()));
  fields_.InitRecordBuffer(record, false, nullptr);
  return record;
}

// Both conditions matter: the constructor opens the locks file only for a multi-user database, and
// without an attached lock manager there is nothing to lock with.
bool TMVRDiskTable::NavigatesUnderTableLock() const {
  return page_manager_.MultiUser() && lock_manager_ != nullptr;
}

namespace {

constexpr std::uint8_t kNavigationLockKind = 1;

// Holds a table lock of the navigation kind for one request, with the table
// on top of the session's stack of working tables, and gives both back on
// every path.
class NavigationBracket {
 public:
  NavigationBracket(TMVRDatabaseTableLockManager& manager, TMVRDiskTablePagesCacheManager& cache,
                    TMVRTableLocksFile& locks_file, std::int32_t session)
      : manager_(manager), cache_(cache), locks_file_(locks_file), session_(session) {}
  NavigationBracket(const NavigationBracket&) = delete;
  NavigationBracket& operator=(const NavigationBracket&) = delete;
  // Undoes the steps in reverse: the table leaves the session's stack while the lock is still
  // held, then the lock goes. Each flag is set only after its step succeeded, so a request that
  // got no lock releases none.
  ~NavigationBracket() {
    if (pushed_) cache_.PopTable(session_);
    if (locked_) {
      // A destructor must not let an exception out: during unwinding from a failed request that
      // would end the process.
      try {
        manager_.ReleaseTableLock(session_, kNavigationLockKind, false, locks_file_);
      } catch (const platform::Exception&) {
        // A release that fails leaves the byte to the connection's end; the
        // request's own outcome is what the caller is told.
      }
    }
  }
  bool Lock(std::int32_t pause_ms, std::int32_t attempts) {
    locked_ =
        manager_.SetTableLock(session_, kNavigationLockKind, false, false, pause_ms, attempts, locks_file_);
    return locked_;
  }
  // The flag follows the push, so a push that throws is not answered with a pop that would take
  // another table off the stack.
  void PushTable(std::int32_t table_key) {
    cache_.PushTable(session_, table_key);
    pushed_ = true;
  }

 private:
  TMVRDatabaseTableLockManager& manager_;
  TMVRDiskTablePagesCacheManager& cache_;
  TMVRTableLocksFile& locks_file_;
  std::int32_t session_;
  bool locked_ = false;
  bool pushed_ = false;
};

}  // namespace

// The collation is handed over when the manager is made, so SetCollation has no effect on a
// manager that already exists. The manager is declared after both stores in the class and is
// therefore destroyed before them.
TMVRBaseIndexManager& TMVRDiskTable::IndexManager() {
  if (!index_manager_) {
    index_store_ = std::make_unique<TMVRPageManagerBTreeStore>(page_manager_);
    index_manager_ =
        std::make_unique<TMVRBaseIndexManager>(indexes_, *index_store_, fields_, *records_, *collation_);
    // Temporary indexes get a store over their own page manager, so their pages never enter the
    // database file's transaction.
    temporary_store_ = std::make_unique<TMVRPageManagerBTreeStore>(*temporary_pages_);
    index_manager_->SetTemporaryStore(temporary_store_.get());
  }
  return *index_manager_;
}

void TMVRDiskTable::RefreshTemporaryIndexes(std::int32_t session) {
  if (index_manager_ && index_manager_->HasTemporaryIndexes()) {
    index_manager_->RefreshTemporaryIndexes(session, records_->ChangeCount());
  }
}

void TMVRDiskTable::Navigate(std::int32_t session, TMVRGetRecordRequest& request) {
  // Fetching the current record needs no index even when the request names one: its record ID is
  // enough for the record manager.
  if (request.IndexID == -1 || request.GetMode == TMVRGetMode::kCurrent) {
    records_->GetRecord(session, request);
    return;
  }
  // A temporary index that missed changes (another process's, a rolled-back
  // session's) is rebuilt before it is walked; its pages are its own.
  if (index_manager_ && index_manager_->HasTemporaryIndexes()) {
    try {
      RefreshTemporaryIndexes(session);
      // Committed separately because navigation has no write bracket around it, and only temporary
      // pages were changed.
      temporary_pages_->Commit(session);
    } catch (...) {
      temporary_pages_->Rollback(session);
      throw;
    }
  }
  // Answered here so that an empty table does not cause the index manager to be made or a tree to
  // be walked.
  if (records_->RecordCount() == 0) {
    request.Result = TMVRGetResult::kEof;
    return;
  }
  IndexManager().GetRecordByIndex(session, request, records_->ChangeCount(), request.PositionCache);
}

TMVRRecordID TMVRDiskTable::SetRecNo(std::int32_t session, std::int32_t index_id, std::int64_t record_no) {
  const std::int64_t count = records_->RecordCount();
  if (count <= 0) return TMVRRecordID{};
  // With five records, a request for 9 becomes 5 and one for 0 becomes 1. The empty table has
  // already returned, so the upper bound is never below the lower.
  record_no = std::clamp<std::int64_t>(record_no, 1, count);
  if (index_id == -1) return SetRecNoNatural(session, record_no);
  return IndexManager().GetIndex(index_id).RecNoToRecordID(session, record_no);
}

std::int64_t TMVRDiskTable::GetRecNo(std::int32_t session, std::int32_t index_id, const TMVRRecordID& id) {
  std::vector<std::uint8_t> record = NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.GetMode = TMVRGetMode::kCurrent;
  request.Bof = false;
  request.RecordID = id;
  request.RecordBuffer = record;
  // The record is read first for two reasons: it shows that the ID still names a record, and the
  // index needs the record's contents to find its key and count its position.
  records_->GetRecord(session, request);
  if (request.Result != TMVRGetResult::kDelivered) return -1;
  if (index_id == -1) return GetRecNoNatural(session, id);
  return IndexManager().GetIndex(index_id).RecordIDToRecNo(session, id, record);
}

void TMVRDiskTable::GetRecord(std::int32_t session, TMVRGetRecordRequest& request) {
  if (!NavigatesUnderTableLock()) {
    Navigate(session, request);
    return;
  }
  NavigationBracket bracket(*lock_manager_, page_manager_.TablePagesCache(), locks_file_, session);
  if (!bracket.Lock(navigation_lock_pause_ms_, navigation_lock_attempts_)) {
    // A lock that was not obtained is reported as a result, not an exception, and the caller's
    // record buffer has not been touched.
    request.Result = TMVRGetResult::kNone;
    return;
  }
  // Loaded after the lock and before the walk: counts read earlier could be out of date by the
  // time the lock is granted.
  LoadState(session, true);
  bracket.PushTable(TableKey());
  Navigate(session, request);
}

TMVRBlobStreamHolder TMVRDiskTable::OpenBlobStream(std::int32_t session, std::span<std::uint8_t> record,
                                                   std::int32_t field_no, bool write) {
  if (!blobs_)
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"not a BLOB field"});
  return blobs_->OpenBlobStream(session, record, field_no, write, blobs_in_memory_);
}

std::unique_ptr<TMVRBlobValueWriter> TMVRDiskTable::OpenBlobWriter(std::int32_t session,
                                                                   std::int32_t field_no) {
  RequireWritable();
  if (!blobs_)
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"not a BLOB field"});
  return blobs_->OpenBlobWriter(session, field_no);
}

void TMVRDiskTable::ReleaseRecordBuffer(std::span<std::uint8_t> record) {
  if (blobs_) blobs_->ReleaseRecordBuffer(record);
}

// With 10 records per page, page 3 slot 4 becomes 34, and Int64ToRecordID takes it back as 34 / 10
// = 3 and 34 % 10 = 4. The page number is widened before the multiplication so that large files do
// not overflow 32 bits.
std::int64_t TMVRDiskTable::RecordIDToInt64(const TMVRRecordID& id) const {
  return std::int64_t{id.PageNo} * records_->Geometry().RecordsPerPage + id.Slot;
}

TMVRRecordID TMVRDiskTable::Int64ToRecordID(std::int64_t value) const {
  const std::int64_t per_page = records_->Geometry().RecordsPerPage;
  // The page number is range-checked because a 64-bit position can lie beyond any 32-bit page; the
  // slot is a remainder and so stays below the records per page.
  return TMVRRecordID{CheckedCast<std::int32_t>(value / per_page, "record position"),
                      static_cast<std::uint16_t>(value % per_page)};
}

std::int64_t TMVRDiskTable::GetRecordIDLimit(std::int32_t session) {
  std::int32_t last = -1;
  if (!records_->RecordPageIndex().LastPage(session, last)) return 1;
  // The limit is exclusive: with last page 7 and 10 records per page it is 80, and the highest
  // position is 79.
  return (std::int64_t{last} + 1) * records_->Geometry().RecordsPerPage;
}

TMVRRecordID TMVRDiskTable::SetRecNoNatural(std::int32_t session, std::int64_t record_no) {
  return records_->GotoRecordNo(session, record_no);
}

std::int64_t TMVRDiskTable::GetRecNoNatural(std::int32_t session, const TMVRRecordID& id) {
  return records_->GetRecordNo(session, id);
}

void TMVRDiskTable::RequireWritable() const {}

bool TMVRDiskTable::ReadRecord(std::int32_t session, const TMVRRecordID& id, std::span<std::uint8_t> record) {
  TMVRGetRecordRequest request;
  request.Bof = false;
  request.GetMode = TMVRGetMode::kCurrent;
  request.RecordID = id;
  request.RecordBuffer = record;
  records_->GetRecord(session, request);
  return request.Result == TMVRGetResult::kDelivered;
}

// The UNIQUE and PRIMARY KEY constraints, then every unique or primary
// index that no constraint names: a record whose key one of them already
// holds is refused before anything is stored. `old_record` is empty for an
// insert.
void TMVRDiskTable::CheckKeyConstraints(std::int32_t session, std::span<const std::uint8_t> old_record,
                                        std::span<const std::uint8_t> record) {
  // Without indexes there is nothing to look a key up in, and without records no key can be taken
  // yet.
  if (indexes_.Count() == 0 || records_->RecordCount() == 0) return;
  auto check = [&](const TMVRIndexDef& definition, bool primary, const std::string& name) {
    TMVRBTreeRecordIndex& index = IndexManager().GetIndex(definition.ObjectID());
    // An update passes the old record as well, so that a key the record itself already holds can
    // be told from a duplicate in another record.
    const bool free = old_record.empty() ? index.CanInsertKey(session, record)
                                         : index.CanUpdateKey(session, old_record, record);
    if (free) return;
    if (primary) throw EMVRException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {name});
    throw EMVRException(30320, "Constraint unique '%s' violated. Duplicate found.", {name});
  };
  // IDs of indexes already tested through a constraint. The second loop skips them, so no index is
  // searched twice and the error carries the constraint's name, not the index's.
  std::vector<std::int32_t> checked;
  for (std::int32_t i = 0; i < constraints_.Count(); ++i) {
    const TMVRConstraintDef& constraint = constraints_.Constraint(i);
    if (!IsKeyConstraint(constraint)) continue;
    const TMVRIndexDef* definition = KeyConstraintIndex(constraint);
    if (definition == nullptr) continue;
    checked.push_back(definition->ObjectID());
    check(*definition, constraint.ConstraintType() == TMVRConstraintType::kPrimary, constraint.Name());
  }
  for (std::int32_t i = 0; i < indexes_.Count(); ++i) {
    const TMVRIndexDef& definition = indexes_.GetIndexDef(i);
    if (!definition.Unique && !definition.Primary) continue;
    if (std::find(checked.begin(), checked.end(), definition.ObjectID()) != checked.end()) continue;
    check(definition, definition.Primary, definition.Name());
  }
}

// The object ID decides first, and the name serves only when no index has that ID. The pointer
// refers into indexes_, so it must not be kept across a change of that list.
const TMVRIndexDef* TMVRDiskTable::KeyConstraintIndex(const TMVRConstraintDef& constraint) const {
  const std::int32_t by_id = indexes_.IndexOfID(constraint.Object.ObjectID);
  if (by_id >= 0) return &indexes_.GetIndexDef(by_id);
  const std::int32_t by_name = indexes_.IndexOfName(constraint.Object.Name);
  return by_name >= 0 ? &indexes_.GetIndexDef(by_name) : nullptr;
}

TMVRRecordID TMVRDiskTable::InsertRecord(std::int32_t session, std::span<std::uint8_t> record) {
  RequireWritable();
  TMVRRecordID id;
  CommitOrRollBack(session, [&] {
    // Autoincrement values come before the key check, since a key may contain such a field. If the
    // insert fails, the rollback reloads the counters, and the values drawn here are given back.
    fields_.AssignAutoincValues(nullptr, record);
    CheckKeyConstraints(session, {}, record);
    if (blobs_) blobs_->WriteModifiedBlobs(session, record);
    // Storing the record supplies its ID, which the index keys inserted next have to point to.
    if (!records_->InsertRecord(session, record, id)) throw EMVREngineError(-1);
    if (indexes_.Count() > 0) IndexManager().InsertRecordKeys(session, id, record);
  });
  return id;
}

void TMVRDiskTable::UpdateRecord(std::int32_t session, const TMVRRecordID& id,
                                 std::span<std::uint8_t> record) {
  RequireWritable();
  CommitOrRollBack(session, [&] {
    std::vector<std::uint8_t> old_record;
    if (indexes_.Count() > 0) {
      // The old contents are read before anything changes: they are needed to find the keys to
      // replace, and an empty old record would make CheckKeyConstraints treat the update as an
      // insert.
      old_record = NewRecordBuffer();
      if (!ReadRecord(session, id, old_record)) throw EMVREngineError(-2);
      CheckKeyConstraints(session, old_record, record);
      // Index keys are handled in two passes around the storing of the record: this call with true
      // before it and the one with false after it. Both get the same old contents.
      IndexManager().UpdateRecordKeys(session, id, old_record, record, true);
    }
    if (blobs_) blobs_->WriteModifiedBlobs(session, record);
    if (!records_->UpdateRecord(session, record, id)) throw EMVREngineError(-2);
    if (indexes_.Count() > 0) IndexManager().UpdateRecordKeys(session, id, old_record, record, false);
  });
}

void TMVRDiskTable::DeleteRecord(std::int32_t session, const TMVRRecordID& id) {
  RequireWritable();
  std::vector<std::uint8_t> record = NewRecordBuffer();
  CommitOrRollBack(session, [&] {
    // The stored record must be read while it exists: its keys tell which index entries to remove
    // and its fields which BLOB values to free. The record itself goes last.
    if (!ReadRecord(session, id, record)) throw EMVREngineError(-3);
    if (indexes_.Count() > 0) IndexManager().DeleteRecordKeys(session, id, record);
    if (blobs_) blobs_->DeleteBlobs(session, record);
    if (!records_->DeleteRecord(session, id)) throw EMVREngineError(-3);
  });
}

// ------------------------------------------------------------ indexes

std::int32_t TMVRDiskTable::FindOrCreateIndex(std::int32_t session, const std::vector<std::string>& fields,
                                              const std::vector<std::string>& directions,
                                              const std::vector<std::string>& case_options, bool& created) {
  std::random_device device;
  std::mt19937 random(device());
  try {
    // Does not go through CommitOrRollBack: only temporary pages change here, so the state file
    // and the session's other writes are left uncommitted and untouched.
    RefreshTemporaryIndexes(session);
    const std::int32_t id = IndexManager().FindOrCreateIndex(
        session, fields, directions, case_options, records_->ChangeCount(),
        [&] { return page_manager_.GetNextObjectID(); }, [&] { return static_cast<std::uint32_t>(random()); },
        created);
    temporary_pages_->Commit(session);
    return id;
  } catch (...) {
    temporary_pages_->Rollback(session);
    throw;
  }
}

void TMVRDiskTable::AssignIndexDefs(const TMVRIndexDefs& indexes,
                                    const std::function<std::int32_t()>& next_id) {
  indexes_.Clear();
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const TMVRIndexDef& source = indexes.GetIndexDef(i);
    // A temporary index belongs to a session of the source table and is not part of a stored
    // definition.
    if (source.Temporary) continue;
    auto copy = std::make_unique<TMVRIndexDef>();
    copy->Assign(source);
    copy->SetObjectID(next_id());
    // Root and change count describe a tree of the source table. They are reset so that the copy
    // does not point at pages it does not own; Create builds the trees afterwards.
    copy->RootPageNo = -1;
    copy->BuildChangeCount = 0;
    indexes_.AddDef(std::move(copy));
  }
}

std::int32_t TMVRDiskTable::AddIndex(std::int32_t session, const TMVRIndexDef& definition,
                                     const TMVRIndexBuildProgress& progress) {
  if (indexes_.IndexOfName(definition.Name()) >= 0) {
    throw EMVRException(project_errors::kIndexNameTaken, "Index '%s' already exists", {definition.Name()});
  }
  // The object-ID counter lives outside the session: it is counted up only
  // once the tree is built, so that a refused index leaves the file as it was.
  constexpr std::int32_t kProvisionalID = std::numeric_limits<std::int32_t>::min();
  std::int32_t id = -1;
  CommitOrRollBack(session, [&] {
    // The index is built under the provisional ID, which then serves to find the definition again
    // and give it the real one. A duplicate key found during the build throws before any ID is
    // drawn.
    IndexManager().AddIndex(session, definition, kProvisionalID, true, progress);
    id = page_manager_.GetNextObjectID();
    indexes_.GetIndexDef(indexes_.IndexOfID(kProvisionalID)).SetObjectID(id);
    // Saved explicitly because CommitWrites writes the metadata only when index roots moved, and
    // the new ID has to be stored whatever the roots did.
    SaveMetadata(session);
  });
  return id;
}

void TMVRDiskTable::DropIndex(std::int32_t session, std::string_view name) {
  const std::int32_t position = indexes_.IndexOfName(name);
  if (position < 0) throw EMVRException(20018, "Index not found");
  const TMVRIndexDef& definition = indexes_.GetIndexDef(position);
  // A key constraint without its index would go unenforced: it is refused.
  for (std::int32_t i = 0; i < constraints_.Count(); ++i) {
    const TMVRConstraintDef& constraint = constraints_.Constraint(i);
    // Comparing addresses is enough, because KeyConstraintIndex returns a pointer into the same
    // list that definition refers to.
    if (IsKeyConstraint(constraint) && KeyConstraintIndex(constraint) == &definition) {
      throw EMVRException(project_errors::kIndexUsedByConstraint,
                          "Index '%s' is used by constraint '%s'; it is not dropped",
                          {definition.Name(), constraint.Name()});
    }
  }
  // Copied out beforehand, since definition refers to the very entry that the drop removes.
  const std::int32_t id = definition.ObjectID();
  CommitOrRollBack(session, [&] {
    IndexManager().DropIndex(session, id);
    SaveMetadata(session);
  });
}

}  // namespace mvr
