// An in-memory stand-in for the storage below the local engine: a database
// data object with tables of records held as record buffers, and BLOB values
// stored as real compressed BLOB chains. Tests of the local engine and the
// components install it through the registry's factory (FakeStorageScope).
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/compression/compressed_blob_stream.h"
#include "engine/compression/memory_stream.h"
#include "engine/compression/temporary_stream.h"
#include "engine/core/metadata/meta_object_def.h"
#include "engine/local/database_data_port.h"
#include "engine/local/database_data_registry.h"

namespace mvr::testing {

inline constexpr std::uint8_t kAdvancedInteger = 7;
inline constexpr std::uint8_t kAdvancedBlob = 31;

// One table: field definitions, records in natural order, BLOB values by
// (record, field).
struct FakeTable {
  std::string name;
  TMVRFieldDefs fields;
  TMVRIndexDefs indexes;
  TMVRConstraintDefs constraints;
  std::vector<std::vector<std::uint8_t>> records;  // record data, fields.RecordBufferSize() bytes
  // The key is the index in `records` plus the field index. A field that is not null but has no
  // entry here reads as an empty value.
  std::map<std::pair<std::size_t, std::int32_t>, std::vector<std::uint8_t>> blobs;
  std::uint8_t blob_algorithm = 1;  // ZLIB
  std::uint8_t blob_mode = 6;
  bool fail_fetch = false;        // GetRecord answers 3 (no record)
  bool last_never_spill = false;  // what the last OpenBlob was asked
  int stored_blobs = 0;           // written values stored back into a record

  // Appends a record; `values` sets integer fields, `blob_values` BLOB
  // fields (a missing entry leaves the field null).
  void AddRecord(const std::map<std::int32_t, std::int32_t>& values,
                 const std::map<std::int32_t, std::vector<std::uint8_t>>& blob_values = {}) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(fields.RecordBufferSize()), 0);
    // A set bit means null, so the record starts with its fields null and each value given clears
    // its own bit.
    std::memset(record.data(), 0xFF, static_cast<std::size_t>(fields.NullFlagBytes()));
    // Field 10, for example, has its flag in byte 1, bit 2, and is cleared with the mask 0xFB.
    auto set_not_null = [&](std::int32_t i) { record[i / 8] &= static_cast<std::uint8_t>(~(1u << (i % 8))); };
    for (auto [field, value] : values) {
      std::memcpy(record.data() + fields.Field(field).MemoryOffset, &value, 4);
      set_not_null(field);
    }
    for (const auto& [field, bytes] : blob_values) {
      set_not_null(field);
      // The record is not appended yet, so records.size() is the index it is about to get. Moving
      // push_back above this loop would file the values under the next record.
      blobs[{records.size(), field}] = bytes;
    }
    records.push_back(std::move(record));
  }
};

// Serves one FakeTable by reference, so changes made through it outlast this object, and the table
// must live longer than it does.
class FakeTableData final : public TableDataPort {
 public:
  explicit FakeTableData(FakeTable& table) : table_(table) {}
  const std::string& TableName() const override { return table_.name; }
  const TMVRFieldDefs& FieldDefs() const override { return table_.fields; }
  const TMVRIndexDefs& IndexDefs() const override { return table_.indexes; }
  const TMVRConstraintDefs& ConstraintDefs() const override { return table_.constraints; }
  std::int64_t RecordCount() override { return static_cast<std::int64_t>(table_.records.size()); }
  void SetOptionByte(std::uint8_t option) override { option_ = option; }

  // Moves a cursor by GetMode: 0 rereads the current record, 1 goes to the next, 2 to the prior
  // one. Result is 0 for a record, 1 for before the first, 2 for past the last and 3 for none.
  // With three records and the cursor on slot 2, mode 1 gives Result 2 and sets Eof; mode 2 from
  // there returns slot 2 again.
  void GetRecord(std::int32_t, RecordFetch& fetch) override {
    const auto count = static_cast<std::int64_t>(table_.records.size());
    std::int64_t target = -1;
    // Covers the paths below that neither find a target nor choose a result, such as rereading a
    // slot beyond the end.
    fetch.Result = 3;
    if (table_.fail_fetch) return;
    if (count == 0) {
      fetch.Result = 2;
      return;
    }
    if (fetch.Bof) {
      if (fetch.GetMode == 1)
        target = 0;
      else
        fetch.Result = fetch.GetMode == 2 ? 1 : 3;
    } else if (fetch.Eof) {
      if (fetch.GetMode == 2)
        target = count - 1;
      else
        fetch.Result = fetch.GetMode == 1 ? 2 : 3;
    } else {
      std::int64_t at = fetch.RecordID.Slot;
      if (fetch.GetMode == 0) target = at < count ? at : -1;
      if (fetch.GetMode == 1) {
        if (at + 1 < count)
          target = at + 1;
        else
          fetch.Result = 2;
      }
      if (fetch.GetMode == 2) {
        if (at > 0)
          target = at - 1;
        else
          fetch.Result = 1;
      }
    }
    if (target < 0) {
      if (fetch.Result == 2) fetch.Eof = true;
      if (fetch.Result == 1) fetch.Bof = true;
      return;
    }
    const auto& record = table_.records[static_cast<std::size_t>(target)];
    // Copies the record data only. The position goes back separately in RecordID, and a null
    // buffer asks for the move without the data.
    if (fetch.RecordBuffer != nullptr) std::memcpy(fetch.RecordBuffer, record.data(), record.size());
    // The slot is the index in `records` narrowed to 16 bits, so a fake table can address 65536
    // records at most.
    fetch.RecordID = TMVRRecordID{1, static_cast<std::uint16_t>(target)};
    fetch.Bof = fetch.Eof = false;
    fetch.Result = 0;
  }

  // Returns an empty stream for an insert, for mode 0 and for a null field. Otherwise it
  // compresses the stored bytes anew on each call, so the reader meets a real block chain. The
  // caller owns the returned stream.
  OpenedBlobValue OpenBlob(std::int32_t, std::uint8_t* record_buffer, std::int32_t field_index,
                           bool is_insert, std::uint8_t mode, bool never_spill) override {
    last_never_spill = never_spill;
    // The copy in the table remains readable for a test after this object has been released.
    table_.last_never_spill = never_spill;
    OpenedBlobValue value;
    auto raw = std::make_unique<TMVRTemporaryStream>(never_spill);
    value.Descriptor.CompAlg = table_.blob_algorithm;
    value.Descriptor.CompMode = table_.blob_mode;
    // A missing record buffer counts as null, which also keeps the flag test from reading through
    // a null pointer.
    const bool is_null =
        record_buffer == nullptr || (record_buffer[field_index / 8] & (1u << (field_index % 8)));
    if (is_insert || mode == 0 || is_null) {
      value.Raw = std::move(raw);
      return value;
    }
    // Relies on current_slot having been set for this record before the call.
    auto found = table_.blobs.find({current_slot, field_index});
    const std::vector<std::uint8_t> empty;
    const std::vector<std::uint8_t>& bytes = found == table_.blobs.end() ? empty : found->second;
    // Store the value as the storage would: a compressed block chain.
    {
      TMVRBLOBStreamDescriptor fresh = value.Descriptor;
      TMVRCompressedBLOBStream writer(*raw, fresh, true, false);
      std::size_t done = 0;
      while (done < bytes.size()) {
        // Feeds the writer at most 1 MiB at a time: 2,500,000 bytes go in as 1,048,576, 1,048,576
        // and 402,848. The cap also keeps each count within 32 bits.
        auto chunk = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        writer.Write(bytes.data() + done, chunk);
        done += static_cast<std::size_t>(chunk);
      }
      // Taken after the last write, so that it describes the finished chain. The writer refers to
      // the raw stream, so its scope has to close before that stream is moved out.
      value.Descriptor = writer.Descriptor();
    }
    // Writing left the position at the end, and the reader expects the chain from its beginning.
    raw->SetPosition(0);
    value.Raw = std::move(raw);
    value.IsNew = false;
    return value;
  }

  // Reads the whole value back through the Blob stream and replaces the bytes kept for this slot
  // and field. OpenBlob fills in only Raw, so the caller must have put a Blob stream on it by now.
  // The null flag in the record is not touched here.
  void StoreBlob(std::uint8_t*, std::int32_t field_index, OpenedBlobValue value) override {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(value.Blob->GetSize()));
    value.Blob->SetPosition(0);
    if (!bytes.empty()) value.Blob->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    table_.blobs[{current_slot, field_index}] = std::move(bytes);
    ++table_.stored_blobs;
  }

  std::size_t current_slot = 0;  // set by the fake from the cursor's record ID (see FakeDatabaseData)
  bool last_never_spill = false;
  std::uint8_t option_ = 0xFF;

 private:
  FakeTable& table_;
};

// The fake storage shared by every fake database data object of a test:
// tables per upper-cased file name, plus the password each file demands.
struct FakeStorage {
  struct File {
    std::string password;  // empty: not encrypted
    std::vector<std::unique_ptr<FakeTable>> tables;
    bool need_repair = false;
    double version = 6.02;
    // Counts openings by a first user; further users of the same open database do not add to it.
    int opens = 0;
  };
  std::map<std::string, File> files;

  // Creates the file entry on first use. Tables are held by pointer, so the returned reference
  // stays valid when more tables are added.
  FakeTable& AddTable(const std::string& file, const std::string& name) {
    auto table = std::make_unique<FakeTable>();
    table->name = name;
    files[file].tables.push_back(std::move(table));
    return *files[file].tables.back();
  }
};

// Holds the users and open tables of one database object, while the files themselves stay in the
// shared FakeStorage and survive it.
class FakeDatabaseData final : public DatabaseDataPort {
 public:
  FakeDatabaseData(const DatabaseDataSettings& settings, FakeStorage& storage)
      : DatabaseDataPort(settings), storage_(storage) {}

  bool IsDiskDatabase() const override { return true; }
  // The first user makes the file and password checks and fixes the multi-user mode; later users
  // only have to ask for the same mode. Once RemoveUser has brought the count back to 0, the next
  // user goes through the checks again and may choose another mode.
  DatabaseConnectReply AddUser(const DatabaseConnectRequest& request) override {
    DatabaseConnectReply reply;
    if (users_ == 0) {
      auto it = storage_.files.find(settings_.FileName);
      if (it == storage_.files.end())
        throw EMVRException(10470, "Invalid file format. Found signature: '', expected: 'MOLVENARDATABASE'");
      if (it->second.password != settings_.Password.text) {
        throw EMVRException(30445, "Cannot open database - incorrect password");
      }
      ++it->second.opens;
      multi_user_ = request.MultiUser;
      reply.NeedRepair = it->second.need_repair;
    } else if (request.MultiUser != multi_user_) {
      throw EMVRException(20235, "Cannot open database in multi-user and signle-user mode at the same time");
    }
    // Reached only when nothing was thrown, so a refused user is not counted.
    ++users_;
    reply.MultiUser = multi_user_;
    reply.SessionID = 0;
    return reply;
  }
  void RemoveUser(std::int32_t) override {
    if (users_ > 0) --users_;
  }
  std::size_t UserCount() const override { return users_; }
  bool ReadOnly() const override { return settings_.ReadOnly; }
  bool MultiUser() const override { return multi_user_; }
  bool IsEncrypted() const override { return !File().password.empty(); }
  TMVRPassword Password() const override { return TMVRPassword(File().password, IsEncrypted() ? 7 : 0); }
  std::int32_t PageSize() const override { return 4096; }
  std::int32_t ExtentPageCount() const override { return 8; }
  std::int32_t MaxConnections() const override { return 500; }
  double FileVersion() const override { return File().version; }
  void GetTableNames(std::vector<std::string>& names) override {
    names.clear();
    for (const auto& table : File().tables) names.push_back(table->name);
  }
  // Indexing the map adds an empty file under this name; a file already there keeps its tables and
  // password.
  void CreateDatabase() override { storage_.files[settings_.FileName]; }
  // Hands out one shared object per table name and counts the openings, so each call needs its own
  // ReleaseTableData. Opened twice and released once, the table stays open with a count of 1.
  TableDataPort& OpenTableData(std::string_view table_name, bool) override {
    for (auto& open : open_) {
      if (SameName(open.first->TableName(), table_name)) {
        ++open.second;
        return *open.first;
      }
    }
    for (const auto& table : File().tables) {
      if (SameName(table->name, table_name)) {
        open_.emplace_back(std::make_unique<SlotTrackingTable>(*table), 1);
        return *open_.back().first;
      }
    }
    throw EMVRException(30396, "Table '%s' not exists.", {table_name});
  }
  void ReleaseTableData(TableDataPort& table) override {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      // The count drops only on the matching entry, because && stops at the address test for the
      // others. At zero the object is destroyed and references to it become invalid.
      if (it->first.get() == &table && --it->second == 0) {
        open_.erase(it);
        return;
      }
    }
  }
  void Commit(std::int32_t, bool) override {}
  void Rollback(std::int32_t) override {}
  void FlushFileBuffers() override {}

  std::size_t OpenTableCount() const { return open_.size(); }

 private:
  // Remembers the slot of the last record read so that OpenBlob finds the
  // BLOB values of the record in the buffer.
  class SlotTrackingTable final : public TableDataPort {
   public:
    explicit SlotTrackingTable(FakeTable& table) : inner_(table) {}
    const std::string& TableName() const override { return inner_.TableName(); }
    const TMVRFieldDefs& FieldDefs() const override { return inner_.FieldDefs(); }
    const TMVRIndexDefs& IndexDefs() const override { return inner_.IndexDefs(); }
    const TMVRConstraintDefs& ConstraintDefs() const override { return inner_.ConstraintDefs(); }
    std::int64_t RecordCount() override { return inner_.RecordCount(); }
    void SetOptionByte(std::uint8_t option) override { inner_.SetOptionByte(option); }
    void GetRecord(std::int32_t session, RecordFetch& fetch) override { inner_.GetRecord(session, fetch); }
    OpenedBlobValue OpenBlob(std::int32_t session, std::uint8_t* buffer, std::int32_t field, bool is_insert,
                             std::uint8_t mode, bool never_spill) override {
      // The record ID follows the record data in a cursor buffer.
      if (buffer != nullptr) {
        std::uint16_t slot = 0;
        // The slot sits 4 bytes into the record ID, behind its first part. With 20 bytes of record
        // data it is read from bytes 24 and 25, so the buffer must reach that far. memcpy avoids
        // an unaligned read.
        std::memcpy(&slot, buffer + inner_.FieldDefs().RecordBufferSize() + 4, 2);
        inner_.current_slot = slot;
      }
      return inner_.OpenBlob(session, buffer, field, is_insert, mode, never_spill);
    }
    void StoreBlob(std::uint8_t* buffer, std::int32_t field, OpenedBlobValue value) override {
      // Uses the slot left by the last OpenBlob that had a buffer, so a value must be stored
      // before a BLOB of another record is opened.
      inner_.StoreBlob(buffer, field, std::move(value));
    }
    FakeTableData inner_;
  };

  // Looks the file up on each call, so changes a test makes to the storage show at once. An
  // unknown name yields a shared empty file and adds nothing to the map.
  const FakeStorage::File& File() const {
    static const FakeStorage::File none;
    auto it = storage_.files.find(settings_.FileName);
    return it == storage_.files.end() ? none : it->second;
  }

  FakeStorage& storage_;
  std::size_t users_ = 0;
  bool multi_user_ = false;
  std::vector<std::pair<std::unique_ptr<TableDataPort>, int>> open_;
};

// Installs the fake storage as the registry's factory for a scope.
class FakeStorageScope {
 public:
  // The factory keeps a reference to the storage, which must therefore outlive this scope and the
  // database objects made in it.
  explicit FakeStorageScope(FakeStorage& storage) {
    previous_ = TMVRDatabaseDataRegistry::Instance().SetFactory(
        [&storage](const DatabaseDataSettings& settings) -> std::unique_ptr<DatabaseDataPort> {
          return std::make_unique<FakeDatabaseData>(settings, storage);
        });
  }
  // Puts back the factory that was in force before, so nested scopes must end in reverse order.
  ~FakeStorageScope() { TMVRDatabaseDataRegistry::Instance().SetFactory(std::move(previous_)); }

 private:
  TMVRDatabaseDataRegistry::Factory previous_;
};

}  // namespace mvr::testing
