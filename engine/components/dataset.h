// TMVRDataSet: the engine's dataset. It plugs the local cursor into the
// platform dataset: opening holds the database component through the
// session (auto-creating one for a name without a component), creates the
// cursor (TMVRTable names the table), rebuilds the field definitions from
// the engine's, and fetches records into the dataset's buffers; BLOB fields
// are read through CreateBlobStream.
//
// Owned by its owner component; one thread at a time. Destroying an open
// dataset closes it first.
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dataset.h"

namespace mvr {

class TMVRDatabase;
class TMVRLocalBLOBStream;
class TMVRLocalCursor;

class TMVRDataSet : public platform::TDataSet {
 public:
  static constexpr const char* kCurrentVersion = "6.02 ";
  // The platform bookmark: the 6-byte record ID and the flag byte.
  static constexpr std::int32_t kBookmarkSize = 7;

  explicit TMVRDataSet(platform::TComponent* owner = nullptr);
  ~TMVRDataSet() override;

  std::string CurrentVersion() const { return kCurrentVersion; }
  const std::string& DatabaseName() const noexcept { return database_name_; }
  // Refused while a database is held ("Cannot perform this operation on an
  // open database"); InMemory := the name is "MEMORY".
  void SetDatabaseName(std::string_view name);
  const std::string& SessionName() const noexcept { return session_name_; }
  void SetSessionName(std::string_view name);
  bool InMemory() const noexcept { return in_memory_; }
  void SetInMemory(bool in_memory);
  bool ReadOnly() const noexcept { return read_only_; }
  void SetReadOnly(bool read_only);

  // The database component held while open; null otherwise.
  TMVRDatabase* Database() const noexcept { return database_; }
  TMVRLocalCursor* Cursor() const noexcept { return cursor_.get(); }
  // Moves to record number `record_no` (from 1) of the current order,
  // clamped to the record count; an empty table stays as it is.
  void SetRecNo(std::int64_t record_no);
  // The active record's number in the current order, -1 when there is none.
  std::int64_t RecNo();

  // 10107 for a writing mode on a read-only dataset; 10106, 10108, 10111
  // and the engine's BLOB errors as TMVRBLOBStream raises them.
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                      platform::TBlobStreamMode mode) override;
  bool GetFieldData(const platform::TField& field, void* destination) override;
  std::int32_t RecordCount() override;

  // Opens the engine BLOB of `field` for the record of the state's buffer
  // (TMVRBLOBStream). 10108 without a cursor, 10111 for a writing mode
  // outside edit and insert.
  TMVRLocalBLOBStream& OpenBlob(const platform::TField& field, std::uint8_t engine_mode);
  // Closes the engine BLOBs of `field`.
  void CloseBlob(const platform::TField& field);

  // The record buffer that field reads and BLOB opens use in this state.
  platform::TRecordBuffer StateBuffer() const;

 protected:
  // Creates and opens the cursor (TMVRTable: the named table).
  virtual std::unique_ptr<TMVRLocalCursor> CreateCursor() = 0;
  // After the table opened: the effective read-only state.
  void SetEffectiveReadOnly(bool read_only) noexcept { read_only_ = read_only; }
  // The temporary-files option for a new cursor.
  bool CursorDisablesTempFiles() const;

  void OpenCursor() override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalInitFieldDefs() override;
  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  void InternalFirst() override;
  void InternalLast() override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode,
                                 bool check) override;
  std::int32_t BookmarkSize() const override { return kBookmarkSize; }
  void GetBookmarkData(platform::TRecordBuffer buffer, void* data) override;
  std::uint8_t GetBookmarkFlag(platform::TRecordBuffer buffer) override;
  void InternalGotoBookmark(const void* bookmark) override;

  // The dataset's own name for errors.
  void RequireCursor(std::int32_t code) const;

 private:
  enum DatabaseUse { kUseOpen = 0 };
  void SetDatabaseUse(DatabaseUse flag, bool value);
  void AcquireDatabase();
  void ReleaseDatabase() noexcept;
  void DestroyCursor() noexcept;

  std::string database_name_;
  std::string session_name_;
  bool in_memory_ = false;
  bool read_only_ = false;
  std::bitset<16> database_use_;
  TMVRDatabase* database_ = nullptr;
  std::unique_ptr<TMVRLocalCursor> cursor_;
  bool refreshing_ = false;
};

}  // namespace mvr
