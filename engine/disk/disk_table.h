// TMVRDiskTable: one table of a database file with its managers: the field
// manager (definitions and layout), the record manager with the record page
// index and, when the table has BLOB fields, the BLOB manager. Opening reads
// the metadata file (fields, indexes, constraints, the two page-index roots)
// and then the state file (counters, change counter, record count).
//
// Write road: creating a table and inserting, updating and deleting records;
// each write ends in a commit of the given session, or a group of writes
// shares one (WriteInOneCommit); a failure rolls it back.
// Every index of the table is kept in step inside the same session: a key
// constraint is checked before a record is stored, the keys follow the
// record operation, and a failure anywhere rolls back record and index
// pages alike.
//
// Multi-user (a shared database file with a table lock manager attached):
// every navigation request runs inside a shared table lock (kind 1) of the
// session's connection slot, with the table state reloaded under it, so that
// records other processes committed are seen.
//
// Not synchronised; the page manager (and an attached lock manager) must
// outlive the table.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/btree/page_manager_store.h"
#include "engine/core/field_manager.h"
#include "engine/core/index/index_manager.h"
#include "engine/core/metadata/constraint_def.h"
#include "engine/core/metadata/index_def.h"
#include "engine/core/temporary_page_manager.h"
#include "engine/disk/disk_blob_manager.h"
#include "engine/disk/disk_record_manager.h"
#include "engine/disk/internal_transacted_file.h"
#include "engine/disk/table_list_file.h"
#include "engine/disk/table_locks_file.h"

namespace mvr {

class DatabaseCatalog;
class TMVRCodePage;
class TMVRDatabaseTableLockManager;
class TMVRDiskPageManager;

class TMVRDiskTable {
 public:
  // Opens the table described by `entry`, reading metadata then state. With
  // `repair`, a state that does not load or disagrees with the record page
  // index rebuilds the index from the table's record pages (tables whose
  // records fill a page: "Cannot repair page index for large table. Table
  // name: \"%s\"", 10512), saves metadata and state and commits.
  TMVRDiskTable(TMVRDiskPageManager& page_manager, const TableListEntry& entry, std::int32_t session,
                bool blobs_in_memory = true, bool repair = false);
  TMVRDiskTable(const TMVRDiskTable&) = delete;
  TMVRDiskTable& operator=(const TMVRDiskTable&) = delete;
  ~TMVRDiskTable();

  // Opens a table of the catalog by name: "Table '%s' not exists." (30396).
  static std::unique_ptr<TMVRDiskTable> Open(DatabaseCatalog& catalog, std::string_view name,
                                             std::int32_t session, bool blobs_in_memory = true,
                                             bool repair = false);
  // Creates a table from field and constraint definitions (copied; every
  // definition gets a fresh object ID) and returns it opened for `session`.
  // The whole creation is one commit in the system session; when it fails,
  // the file is left as it was but for the object-ID counter.
  // Index definitions (temporary ones left out) get fresh object IDs and
  // empty trees; a UNIQUE or PRIMARY KEY constraint names its index.
  // Errors: no fields 20128; the key definitions' errors (20043, 20295).
  static std::unique_ptr<TMVRDiskTable> Create(DatabaseCatalog& catalog, std::string_view name,
                                               const TMVRFieldDefs& fields,
                                               const TMVRConstraintDefs& constraints,
                                               const TMVRIndexDefs& indexes, std::int32_t session);

  const std::string& Name() const { return name_; }
  TMVRDiskPageManager& PageManager() { return page_manager_; }
  std::int32_t TableID() const { return table_id_; }
  TMVRBaseFieldManager& FieldManager() { return fields_; }
  const TMVRFieldDefs& FieldDefs() const { return fields_.FieldDefs(); }
  const TMVRIndexDefs& IndexDefs() const { return indexes_; }
  const TMVRConstraintDefs& ConstraintDefs() const { return constraints_; }
  TMVRDiskRecordManager& RecordManager() { return *records_; }
  // None when the table has no BLOB field.
  TMVRDiskBlobManager* BlobManager() { return blobs_.get(); }
  std::int32_t BlobPageIndexRoot() const;

  // A record buffer sized for the table, every field NULL.
  std::vector<std::uint8_t> NewRecordBuffer();
  // Navigation (the record manager's results): in natural order, or along
  // the request's index when it names one and moves (mode 1 or 2); an empty
  // table answers 2 either way. Multi-user: a
  // shared table lock that cannot be had in the attempts yields result 3
  // (none) without an error; the lock manager's errors (20203, 20204) pass.
  void GetRecord(std::int32_t session, TMVRGetRecordRequest& request);

  // Attaches the process's table lock manager; navigation then takes its
  // table locks when the database is shared (multi-user). Null detaches.
  void SetTableLockManager(TMVRDatabaseTableLockManager* lock_manager) { lock_manager_ = lock_manager; }
  // Attempts and pause of the navigation lock: 2250 attempts, 40 ms.
  void SetNavigationLockRetry(std::int32_t pause_ms, std::int32_t attempts) {
    navigation_lock_pause_ms_ = pause_ms;
    navigation_lock_attempts_ = attempts;
  }
  // The table's index manager, made on first use: a table read in natural
  // order never makes it.
  TMVRBaseIndexManager& IndexManager();
  // The text order of index keys, before the index manager is made; the
  // engine's default locale (en-US) when none is set, as the database
  // components and mvrdb read with, so that trees written through a table
  // opened here read back in order there. The collation must outlive the
  // table.
  void SetCollation(const TMVRTextCollation& collation) { collation_ = &collation; }
  // The code page the names of fields, indexes and constraints are read in
  // (TMVRMetaObjectDefs::SetNameCodePage); ISO-8859-1 unless set. It must
  // outlive the table (TMVRCodePage::ForName's do).
  void SetNameCodePage(const TMVRCodePage& code_page) {
    fields_.FieldDefs().SetNameCodePage(&code_page);
    indexes_.SetNameCodePage(&code_page);
    constraints_.SetNameCodePage(&code_page);
  }
  // Record numbers (from 1) in the order of index `index_id` (-1: natural
  // order). SetRecNo clamps to the record count and answers no record (page
  // -1) on an empty table; GetRecNo answers -1 for a record that is gone.
  TMVRRecordID SetRecNo(std::int32_t session, std::int32_t index_id, std::int64_t record_no);
  std::int64_t GetRecNo(std::int32_t session, std::int32_t index_id, const TMVRRecordID& id);
  // Pages of the cursors' session-private temporary indexes.
  TMVRTemporaryPageManager& TemporaryPageManager() { return *temporary_pages_; }
  // The BLOB field of `record` as a stream (read or, with `write`, new value).
  TMVRBlobStreamHolder OpenBlobStream(std::int32_t session, std::span<std::uint8_t> record,
                                      std::int32_t field_no, bool write);
  // A new value of the BLOB field written block by block (blob_value_writer.h);
  // stored into a record buffer with BlobManager()->StoreWrittenBlob.
  std::unique_ptr<TMVRBlobValueWriter> OpenBlobWriter(std::int32_t session, std::int32_t field_no);
  // Releases the cached BLOB values of a record buffer.
  void ReleaseRecordBuffer(std::span<std::uint8_t> record);

  // Write road; each ends in a commit, or in a rollback when it fails. An
  // error inside the operation passes on with its own native code; a record
  // operation refused without one raises EMVREngineError (-1 add, -2 update,
  // -3 delete).
  // A key that a UNIQUE or PRIMARY KEY constraint (or a unique index no
  // constraint names) already holds raises "Constraint unique '%s'
  // violated. Duplicate found." (30320) or "Primary Key constraint '%s'
  // violated. Duplicate found." (30319) before anything is stored.
  TMVRRecordID InsertRecord(std::int32_t session, std::span<std::uint8_t> record);
  // Runs `work`, whose record operations on this table then share one
  // commit: the state is saved and the session committed once when `work`
  // returns. When `work` or any operation inside it fails, the session is
  // rolled back and the state read again: nothing of `work` stays, and the
  // first failure passes on (also when `work` caught it).
  void WriteInOneCommit(std::int32_t session, const std::function<void()>& work);
  void UpdateRecord(std::int32_t session, const TMVRRecordID& id, std::span<std::uint8_t> record);
  void DeleteRecord(std::int32_t session, const TMVRRecordID& id);
  // Frees every record and BLOB value and empties every index; counters
  // start again. A listed page that is not a record page of the table, or a
  // walk over the records that ends before the table does, raises 20292 and
  // leaves the table as it was.
  void EmptyTable(std::int32_t session);

  // Adds an index (a copy of `definition` with a fresh object ID), fills it
  // from the records and saves the metadata, in one commit; returns its ID.
  // A name already taken raises kIndexNameTaken; a unique index over
  // records that repeat a key raises 30320 (30319 primary); the key
  // definition's errors pass. A failure leaves the file as it was (the
  // object-ID counter included). `progress` hears the records added so far.
  std::int32_t AddIndex(std::int32_t session, const TMVRIndexDef& definition,
                        const TMVRIndexBuildProgress& progress = {});
  // Frees the index's tree and removes its definition, in one commit. An
  // unknown name raises "Index not found" (20018).
  void DropIndex(std::int32_t session, std::string_view name);
  // The ID of an index for the fields, directions ("ASC", "DESC") and case
  // options ("CASE", "NO_CASE"); without a stored one (or a temporary one of
  // `session`) a temporary index of the session is made and filled, its
  // pages in the temporary page manager only, and `created` is true. The
  // index manager's errors pass (10278, 10279, 20043).
  std::int32_t FindOrCreateIndex(std::int32_t session, const std::vector<std::string>& fields,
                                 const std::vector<std::string>& directions,
                                 const std::vector<std::string>& case_options, bool& created);

  // Record positions as one number: PageNo x RecordsPerPage + slot.
  std::int64_t RecordIDToInt64(const TMVRRecordID& id) const;
  TMVRRecordID Int64ToRecordID(std::int64_t value) const;
  // (last record page + 1) x RecordsPerPage; 1 without record pages.
  std::int64_t GetRecordIDLimit(std::int32_t session);
  // Natural-order record numbers, from 1.
  TMVRRecordID SetRecNoNatural(std::int32_t session, std::int64_t record_no);
  std::int64_t GetRecNoNatural(std::int32_t session, const TMVRRecordID& id);
  std::int64_t GetRecordCountNatural() const { return records_->RecordCount(); }

  void LoadMetadata(std::int32_t session);
  void LoadState(std::int32_t session);
  void SaveMetadata(std::int32_t session);
  void SaveState(std::int32_t session);

 private:
  TMVRDiskTable(TMVRDiskPageManager& page_manager, const TableListEntry& entry, bool blobs_in_memory);
  void BuildManagers();
  void LoadStateOrRepair(std::int32_t session);
  void LoadState(std::int32_t session, bool under_table_lock);
  void RequireWritable() const;
  // Temporary indexes that missed changes are built again in `session`.
  void RefreshTemporaryIndexes(std::int32_t session);
  bool ReadRecord(std::int32_t session, const TMVRRecordID& id, std::span<std::uint8_t> record);
  void CheckKeyConstraints(std::int32_t session, std::span<const std::uint8_t> old_record,
                           std::span<const std::uint8_t> record);
  const TMVRIndexDef* KeyConstraintIndex(const TMVRConstraintDef& constraint) const;
  void AssignIndexDefs(const TMVRIndexDefs& indexes, const std::function<std::int32_t()>& next_id);
  template <typename Operation>
  void CommitOrRollBack(std::int32_t session, Operation&& operation);
  void CommitWrites(std::int32_t session);
  void RollBackWrites(std::int32_t session, const TMVRIndexDefs& saved_indexes);
  bool NavigatesUnderTableLock() const;
  void Navigate(std::int32_t session, TMVRGetRecordRequest& request);
  std::int32_t TableKey() const { return locks_file_.StartPageNo(); }

  TMVRDiskPageManager& page_manager_;
  std::string name_;
  std::int32_t table_id_;
  bool blobs_in_memory_;
  TMVRInternalDBTransactedAccessFile metadata_file_;
  TMVRInternalDBTransactedAccessFile state_file_;
  TMVRBaseFieldManager fields_;
  TMVRIndexDefs indexes_;
  TMVRConstraintDefs constraints_;
  std::unique_ptr<TMVRDiskRecordManager> records_;
  std::unique_ptr<TMVRDiskBlobManager> blobs_;
  std::int32_t blob_root_ = -1;
  TMVRTableLocksFile locks_file_;
  TMVRDatabaseTableLockManager* lock_manager_ = nullptr;
  std::int32_t navigation_lock_pause_ms_ = 40;
  std::int32_t navigation_lock_attempts_ = 2250;
  std::unique_ptr<TMVRTemporaryPageManager> temporary_pages_;
  const TMVRTextCollation* collation_;
  std::unique_ptr<TMVRPageManagerBTreeStore> index_store_;
  std::unique_ptr<TMVRPageManagerBTreeStore> temporary_store_;
  std::unique_ptr<TMVRBaseIndexManager> index_manager_;
  // Inside WriteInOneCommit: operations leave the commit to it and keep
  // their first failure here.
  bool in_one_commit_ = false;
  std::exception_ptr one_commit_failure_;
};

}  // namespace mvr
