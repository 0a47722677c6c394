// Until the engine's component layer is linked into the player, the program's
// components check what the database component checks before it connects (the
// file must exist) and then report that this build cannot read the database.
#include "shell/engine_content.h"

#include <filesystem>

#include "platform/exception.h"
#include "platform/format.h"

namespace shell {
namespace {

class UnboundDatabase : public IContentDatabase {
 public:
  void SetDatabaseFileName(const std::string& file_name) override { file_name_ = file_name; }
  void SetPassword(const std::string&) override {}
  void SetDisableTempFiles(bool) override {}
  void Open() override {
    std::error_code ec;
    if (!std::filesystem::exists(file_name_, ec)) {
      platform::DatabaseError(platform::Format("Database file '%s' does not exist", {file_name_}), "learn2");
    }
    platform::DatabaseError("This build of the player cannot open content databases yet", "learn2");
  }
  void Close() override {}

 private:
  std::string file_name_;
};

class UnboundTable : public IContentTable {
 public:
  void SetTableName(const std::string&) override {}
  void Open() override { platform::DatabaseError("Database is not connected", "MVRTable3"); }
  IContentField& FieldByName(const std::string& name) override {
    platform::DatabaseError(platform::Format("Field '%s' not found", {name}), "MVRTable3");
  }
  std::unique_ptr<platform::TStream> CreateBlobStream(IContentField&, TBlobStreamMode) override {
    platform::DatabaseError("Database is not connected", "MVRTable3");
  }
  void Close() override {}
};

}  // namespace

TForm1::Components MakeEngineComponents() {
  return {std::make_unique<UnboundDatabase>(), std::make_unique<UnboundTable>()};
}

}  // namespace shell
