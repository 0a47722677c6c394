// TDataSet: the platform's dataset base, the part a data source plugs into.
// It owns the state, the field definitions and field objects, two record
// buffers (the active record and a scratch buffer for fetches) and the
// navigation flags; the data source fills in the protected operations.
//
// Opening runs, in this order: OpenCursor (which a data source overrides to
// acquire its cursor and then calls the base), InternalOpen (where the source
// rebuilds FieldDefs through InitFieldDefs and creates the fields with
// CreateFields), the allocation of the record buffers, then First:
// InternalFirst and GetRecord(next, check). Closing runs CloseCursor, whose
// base calls InternalClose; the buffers are freed before CloseCursor.
//
// Owned by its owner component; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/blob_stream_mode.h"
#include "platform/component.h"
#include "platform/field.h"
#include "platform/field_defs.h"
#include "platform/index_defs.h"
#include "platform/stream.h"

namespace platform {

enum class TDataSetState : std::uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOpening,
};

enum class TGetMode : std::uint8_t { gmCurrent = 0, gmNext = 1, gmPrior = 2 };
enum class TGetResult : std::uint8_t { grOK, grBOF, grEOF, grError };

using TRecordBuffer = std::uint8_t*;
using TBookmark = std::vector<std::uint8_t>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // Opens or closes; errors of opening leave the dataset closed.
  void SetActive(bool active);
  bool Active() const noexcept { return state_ != TDataSetState::dsInactive; }
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const noexcept { return state_; }

  // Navigation in the data source's order.
  void First();
  void Next();
  // The last record, then one back at a time; Bof once Prior runs past the
  // first record.
  void Last();
  void Prior();
  bool Eof() const noexcept { return eof_; }
  bool Bof() const noexcept { return bof_; }
  // True when the open dataset stands on no record.
  bool IsEmpty() const noexcept { return !has_record_; }
  // Fetches the current record again.
  void Refresh();

  TFieldDefs& FieldDefs() noexcept { return field_defs_; }
  TIndexDefs& IndexDefs() noexcept { return index_defs_; }
  TFields& Fields() noexcept { return fields_; }
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  // Raises EDatabaseError "Field '%s' not found" with this dataset's name as prefix.
  TField& FieldByName(std::string_view name) const;

  // The current record's bookmark; empty when there is none.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);

  virtual std::int32_t RecordCount() { return 0; }

  // A stream over a BLOB field of the current record; the caller owns it.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) = 0;
  // Reads a field of the current record (see TField::GetData).
  virtual bool GetFieldData(const TField& field, void* destination) = 0;

  // The buffer of the current record; null when the dataset stands on none.
  TRecordBuffer ActiveBuffer() const noexcept { return has_record_ ? active_ : nullptr; }

 protected:
  // Acquires the data source's cursor (the base calls InternalOpen).
  virtual void OpenCursor();
  // Releases it (the base calls InternalClose).
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Fills FieldDefs from the data source.
  virtual void InternalInitFieldDefs() = 0;
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalFirst() = 0;
  // Positions after the last record; datasets that cannot go backwards
  // raise "Operation not supported".
  virtual void InternalLast();
  // Makes the record the cursor stands on the active one (after the cursor
  // was positioned by other means).
  void FetchCurrent();
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool check) = 0;
  virtual std::int32_t BookmarkSize() const = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual std::uint8_t GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  // Called after a field changed through a stream (BLOB writes).
  virtual void DataEventFieldChange(TField& /*field*/) {}

  // Creates one field object per field definition.
  void CreateFields();
  void DestroyFields() { fields_.Clear(); }
  void SetState(TDataSetState state) noexcept { state_ = state; }

 private:
  void DoOpen();
  void DoClose() noexcept;
  void FreeBuffers() noexcept;
  // Fetches into the scratch buffer; on success it becomes the active one.
  bool Fetch(TGetMode mode);

  TDataSetState state_ = TDataSetState::dsInactive;
  TFieldDefs field_defs_;
  TIndexDefs index_defs_;
  TFields fields_;
  TRecordBuffer active_ = nullptr;
  TRecordBuffer scratch_ = nullptr;
  bool has_record_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool cursor_acquired_ = false;
};

}  // namespace platform
