// A test double of the database and table components on the content road: an
// in-memory "database" that raises the same errors, with the same messages,
// as the engine's components do on that road, and logs every call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "platform/dialogs.h"
#include "platform/exception.h"
#include "platform/format.h"
#include "platform/memory_stream.h"
#include "shell/content_road.h"

namespace test_support {

// The shared script and log of the fakes: a test sets the conditions here before the run and reads
// what happened afterwards. The defaults describe a database that opens, with no records in its
// table. The fakes keep references to it, so it must outlive them.
struct FakeContent {
  bool file_exists = true;
  bool is_database = true;
  std::string password = "abc123def4567";
  std::string table = "baby";
  std::string field = "flash";
  // Records of the table in natural order; nullopt is a null field.
  std::vector<std::optional<std::vector<std::uint8_t>>> records;
  std::vector<std::string> calls;  // the log of calls, in order
  int open_blobs = 0;
  // Where each read of a BLOB stream put its bytes.
  std::vector<const void*> blob_read_targets;
  // Runs first in the database's Open, on the thread that opens it.
  std::function<void()> on_open;
};

// Has no state: the table checks the field's name in FieldByName, and CreateBlobStream ignores
// which field it is given.
class FakeField : public shell::IContentField {};

// Counts itself in on construction and out on destruction, so `open_blobs` is back at 0 once the
// road has freed every stream.
class FakeBlobStream : public platform::TMemoryStream {
 public:
  FakeBlobStream(FakeContent& content, std::span<const std::uint8_t> bytes)
      : platform::TMemoryStream(bytes), content_(content) {
    ++content_.open_blobs;
  }
  ~FakeBlobStream() override {
    --content_.open_blobs;
    content_.calls.push_back("blob freed");
  }
  std::int32_t Read(void* buffer, std::int32_t count) override {
    // Notes the caller's address before the real read, which lets a test prove that the bytes went
    // straight into the final buffer.
    content_.blob_read_targets.push_back(buffer);
    return platform::TMemoryStream::Read(buffer, count);
  }

 private:
  FakeContent& content_;
};

class FakeDatabase : public shell::IContentDatabase {
 public:
  explicit FakeDatabase(FakeContent& content) : content_(content) {}
  void SetDatabaseFileName(const std::string& name) override {
    file_name_ = name;
    content_.calls.push_back("database file " + name);
  }
  void SetPassword(const std::string& password) override { password_ = password; }
  void SetDisableTempFiles(bool disable) override {
    content_.calls.push_back(disable ? "temp files off" : "temp files on");
  }
  // Checks in a fixed order: the file exists, it is a database, the password fits. With several
  // conditions broken the first of them decides the error.
  void Open() override {
    if (content_.on_open) content_.on_open();
    content_.calls.push_back("database open");
    if (!content_.file_exists) {
      platform::DatabaseError(platform::Format("Database file '%s' does not exist", {file_name_}), "learn2");
    }
    // Ends in two ways once the file is a database: a matching password, or a cancelled dialog,
    // which raises 30445. A wrong answer goes round again and is logged as another rejection.
    for (;;) {
      if (!content_.is_database) {
        throw mvr::EMVRException(10470, "Invalid file format. Found signature: '%s', expected: '%s'",
                                 {"PK\x03\x04", "MVRDB"});
      }
      if (password_ == content_.password) break;
      content_.calls.push_back("password rejected");
      std::string typed;
      if (!platform::ShowPasswordDialog("", typed)) {
        throw mvr::EMVRException(30445, "Cannot open database - incorrect password");
      }
      password_ = typed;
    }
    connected_ = true;
  }
  void Close() override { content_.calls.push_back("database close"); }
  const std::string& file_name() const { return file_name_; }

 private:
  FakeContent& content_;
  std::string file_name_;
  std::string password_;
  bool connected_ = false;
};

class FakeTable : public shell::IContentTable {
 public:
  explicit FakeTable(FakeContent& content) : content_(content) {}
  void SetTableName(const std::string& name) override { name_ = name; }
  void Open() override {
    // Logged before the name is checked, so a failed open appears in the log as well.
    content_.calls.push_back("table open " + name_);
    if (name_ != content_.table) {
      throw mvr::EMVRException(30396, "Table '%s' not exists.", {name_});
    }
  }
  shell::IContentField& FieldByName(const std::string& name) override {
    if (name != content_.field)
      platform::DatabaseError(platform::Format("Field '%s' not found", {name}), "MVRTable3");
    return field_;
  }
  std::unique_ptr<platform::TStream> CreateBlobStream(shell::IContentField&,
                                                      shell::TBlobStreamMode mode) override {
    content_.calls.push_back(mode == shell::TBlobStreamMode::bmRead ? "blob read" : "blob write");
    std::span<const std::uint8_t> bytes;
    // An empty table and a null first field both leave `bytes` empty: the caller still gets a
    // stream, one with nothing to read, and no error is raised here.
    if (!content_.records.empty() && content_.records.front()) bytes = *content_.records.front();
    return std::make_unique<FakeBlobStream>(content_, bytes);
  }
  void Close() override { content_.calls.push_back("table close"); }

 private:
  FakeContent& content_;
  std::string name_;
  FakeField field_;
};

}  // namespace test_support
