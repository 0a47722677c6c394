/*
 * Checks the dataset base class against a small source of integers. Opening, moving and closing go
 * through the base, which calls the source's overrides, and the log they write shows the order.
 * The source keeps a row position while the base owns the record buffers and the state seen by
 * callers. Field values are read from the active buffer, not from the rows. The last test covers
 * choosing an index by its leading fields.
 */
#include "platform/dataset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/memory_stream.h"

namespace platform {
namespace {

// A data source over a vector of integers; it logs the operations the
// dataset calls, in order.
class VectorDataSet final : public TDataSet {
 public:
  VectorDataSet(std::vector<std::int32_t> rows, std::vector<std::string>& log)
      : rows_(std::move(rows)), log_(log) {
    SetName("Vector1");
  }
  // Closing has to happen here, because by the time the base destructor runs the overrides that
  // free buffers and close the cursor are gone.
  ~VectorDataSet() override { Close(); }

  std::unique_ptr<TStream> CreateBlobStream(TField&, TBlobStreamMode) override {
    return std::make_unique<TMemoryStream>();
  }
  bool GetFieldData(const TField&, void* destination) override {
    // Without an active record the answer is false, which the field reports as null.
    if (ActiveBuffer() == nullptr) return false;
    std::memcpy(destination, ActiveBuffer(), 4);
    return true;
  }
  bool fail_open = false;

 protected:
  void OpenCursor() override {
    log_.push_back("open cursor");
    // Thrown before the base is called, so InternalOpen does not run and nothing is left open.
    if (fail_open) throw EDatabaseError("no cursor");
    TDataSet::OpenCursor();
  }
  void CloseCursor() override {
    log_.push_back("close cursor");
    TDataSet::CloseCursor();
  }
  void InternalOpen() override {
    log_.push_back("internal open");
    // The definitions must exist before the fields are created from them.
    InternalInitFieldDefs();
    CreateFields();
    open_ = true;
  }
  void InternalClose() override {
    log_.push_back("internal close");
    open_ = false;
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {
    FieldDefs().Clear();
    FieldDefs().Add("Value", TFieldType::ftInteger);
  }
  TRecordBuffer AllocRecordBuffer() override {
    log_.push_back("alloc");
    // Eight bytes per record: the value in the first four, the row number in the last four for
    // bookmarks.
    return new std::uint8_t[8]();
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    log_.push_back("free");
    delete[] buffer;
    buffer = nullptr;
  }
  void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, 8); }
  void InternalFirst() override {
    log_.push_back("first");
    // One before the first row, so that the next read with gmNext lands on row 0.
    position_ = -1;
  }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool) override {
    log_.push_back("get " + std::to_string(static_cast<int>(mode)));
    std::int32_t target = position_;
    if (mode == TGetMode::gmNext) ++target;
    if (mode == TGetMode::gmPrior) --target;
    if (target < 0) return TGetResult::grBOF;
    if (target >= static_cast<std::int32_t>(rows_.size())) return TGetResult::grEOF;
    // The position moves just on success. With rows 5 and 6, a gmNext from row 1 gives target 2
    // and grEOF, and the position stays at 1.
    position_ = target;
    std::memcpy(buffer, &rows_[static_cast<std::size_t>(target)], 4);
    std::memcpy(buffer + 4, &target, 4);
    return TGetResult::grOK;
  }
  std::int32_t BookmarkSize() const override { return 4; }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override { std::memcpy(data, buffer + 4, 4); }
  std::uint8_t GetBookmarkFlag(TRecordBuffer) override { return 0; }
  // Sets the position without reading; a following read in a mode other than gmNext or gmPrior
  // fetches that very row.
  void InternalGotoBookmark(const void* bookmark) override { std::memcpy(&position_, bookmark, 4); }

 private:
  std::vector<std::int32_t> rows_;
  std::vector<std::string>& log_;
  std::int32_t position_ = -1;
  bool open_ = false;
};

std::int32_t Value(TDataSet& dataset) {
  std::int32_t value = 0;
  // The field is defined as "Value", so this lower-case lookup also relies on case being ignored.
  EXPECT_TRUE(dataset.FieldByName("value").GetData(&value));
  return value;
}

TEST(DataSetTest, OpeningCallsTheSourceInOrderAndStandsOnTheFirstRecord) {
  std::vector<std::string> log;
  VectorDataSet dataset({5, 6, 7}, log);
  dataset.Open();
  // Two buffers are allocated before any read, and a single read follows. Mode 1 is gmNext, the
  // mode that steps from -1 to the first row.
  EXPECT_EQ(log,
            (std::vector<std::string>{"open cursor", "internal open", "alloc", "alloc", "first", "get 1"}));
  EXPECT_EQ(dataset.State(), TDataSetState::dsBrowse);
  EXPECT_TRUE(dataset.Bof());
  EXPECT_FALSE(dataset.Eof());
  EXPECT_EQ(Value(dataset), 5);
  log.clear();
  dataset.Close();
  // The buffers are freed while the cursor is still open.
  EXPECT_EQ(log, (std::vector<std::string>{"free", "free", "close cursor", "internal close"}));
  EXPECT_FALSE(dataset.Active());
  EXPECT_EQ(dataset.Fields().Count(), 0);
}

TEST(DataSetTest, NextWalksToEofAndKeepsTheLastRecord) {
  std::vector<std::string> log;
  VectorDataSet dataset({5, 6}, log);
  dataset.Open();
  dataset.Next();
  EXPECT_EQ(Value(dataset), 6);
  dataset.Next();
  EXPECT_TRUE(dataset.Eof());
  // Running past the end sets Eof but leaves the last record active, so its value stays readable.
  EXPECT_EQ(Value(dataset), 6);
  dataset.First();
  EXPECT_EQ(Value(dataset), 5);
}

TEST(DataSetTest, EmptySourceIsEofAtOnceAndFieldsAreNull) {
  std::vector<std::string> log;
  VectorDataSet dataset({}, log);
  dataset.Open();
  EXPECT_TRUE(dataset.Eof());
  EXPECT_TRUE(dataset.IsEmpty());
  EXPECT_TRUE(dataset.FieldByName("Value").IsNull());
  // With no record to mark, the bookmark is empty and no error is raised.
  EXPECT_TRUE(dataset.GetBookmark().empty());
}

TEST(DataSetTest, BookmarksReturnToTheirRecord) {
  std::vector<std::string> log;
  VectorDataSet dataset({5, 6, 7}, log);
  dataset.Open();
  dataset.Next();
  TBookmark mark = dataset.GetBookmark();
  dataset.Next();
  dataset.GotoBookmark(mark);
  EXPECT_EQ(Value(dataset), 6);
  // One byte is shorter than the four that BookmarkSize gives, so it must be refused before the
  // source copies from it.
  EXPECT_THROW(dataset.GotoBookmark({1}), EDatabaseError);
}

TEST(DataSetTest, FieldLookupIgnoresCaseAndNamesTheDataSetWhenMissing) {
  std::vector<std::string> log;
  VectorDataSet dataset({1}, log);
  dataset.Open();
  EXPECT_NE(dataset.FindField("VALUE"), nullptr);
  EXPECT_EQ(dataset.FindField("flash"), nullptr);
  try {
    dataset.FieldByName("flash");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Vector1: Field 'flash' not found");
  }
}

TEST(DataSetTest, FailedOpenLeavesTheDataSetClosed) {
  std::vector<std::string> log;
  VectorDataSet dataset({1}, log);
  dataset.fail_open = true;
  EXPECT_THROW(dataset.Open(), EDatabaseError);
  EXPECT_FALSE(dataset.Active());
  // Moving needs an open dataset, and the failed open must not have left it half active.
  EXPECT_THROW(dataset.Next(), EDatabaseError);
}

TEST(IndexDefsTest, FindsTheIndexWhoseLeadingFieldsServe) {
  TIndexDefs defs;
  defs.Add("ByName", "Name;Id");
  defs.Add("ById", "Id");
  // The index on Name and Id also contains this field, but in second place, so it does not serve.
  EXPECT_EQ(defs.FindIndexForFields("id").Name, "ById");
  EXPECT_EQ(defs.FindIndexForFields("NAME").Name, "ByName");
  // The space after the semicolon is ignored.
  EXPECT_EQ(defs.FindIndexForFields("Name; Id").Name, "ByName");
  EXPECT_THROW(defs.FindIndexForFields("Other"), EDatabaseError);
  EXPECT_EQ(defs.Find("byid")->Fields, "Id");
}

}  // namespace
}  // namespace platform
