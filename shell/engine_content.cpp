/*
 * Puts the engine's database and table behind the content road's interfaces by forwarding each
 * call to the real component. Both adapters share one Owner, so the components live until the last
 * adapter is gone, whichever is destroyed first. Fields are wrapped on demand and the wrappers are
 * kept by the table adapter, since the road holds them only by reference.
 */
#include "shell/engine_content.h"

#include <map>
#include <memory>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "platform/component.h"
#include "platform/field.h"

namespace shell {
namespace {

// The window-side owner of the two components; destroying it destroys them
// (an open database component closes itself).
struct Owner {
  // Declared as a value so that its destruction ends the components created on it; the two raw
  // pointers below must not be deleted.
  platform::TComponent form{nullptr};
  mvr::TMVRDatabase* learn2 = nullptr;
  mvr::TMVRTable* table = nullptr;

  Owner() {
    form.SetName("Form1");
    learn2 = new mvr::TMVRDatabase(&form);  // owned by `form`
    learn2->SetName("learn2");
    learn2->SetDatabaseName("learn2");
    learn2->SetSessionName("Default");
    learn2->SetMultiUser(false);
    learn2->SetExclusive(false);
    learn2->SetMaxConnections(500);
    table = new mvr::TMVRTable(&form);  // owned by `form`
    table->SetName("MVRTable3");
    // Must stay equal to the name given to learn2 above: nothing else here ties the table to that
    // database.
    table->SetDatabaseName("learn2");
    table->SetInMemory(false);
    table->SetReadOnly(false);
    table->SetExclusive(false);
  }
};

class EngineDatabase : public IContentDatabase {
 public:
  explicit EngineDatabase(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
  void SetDatabaseFileName(const std::string& file_name) override {
    owner_->learn2->SetDatabaseFileName(file_name);
  }
  void SetPassword(const std::string& password) override { owner_->learn2->SetPassword(password); }
  void SetDisableTempFiles(bool disable) override { owner_->learn2->SetDisableTempFiles(disable); }
  void Open() override { owner_->learn2->Open(); }
  void Close() override { owner_->learn2->Close(); }

 private:
  std::shared_ptr<Owner> owner_;
};

// Refers to the engine's field without owning it, so a wrapper is usable only as long as that
// field exists.
class EngineField : public IContentField {
 public:
  explicit EngineField(platform::TField& field) : field_(field) {}
  platform::TField& field() const { return field_; }

 private:
  platform::TField& field_;
};

class EngineTable : public IContentTable {
 public:
  explicit EngineTable(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
  void SetTableName(const std::string& table_name) override { owner_->table->SetTableName(table_name); }
  void Open() override {
    // Wrappers from an earlier opening go first, as they may refer to fields the new opening
    // replaces.
    fields_.clear();
    owner_->table->Open();
  }
  IContentField& FieldByName(const std::string& field_name) override {
    platform::TField& field = owner_->table->FieldByName(field_name);
    // A first lookup creates an empty slot and fills it; a later lookup of the same field returns
    // the same wrapper. References handed out stay valid when other fields are added, because the
    // map holds pointers.
    auto& slot = fields_[&field];
    if (!slot) slot = std::make_unique<EngineField>(field);
    return *slot;
  }
  std::unique_ptr<platform::TStream> CreateBlobStream(IContentField& field, TBlobStreamMode mode) override {
    // The cast is unchecked: `field` must come from this adapter's FieldByName, not from another
    // IContentField implementation.
    return owner_->table->CreateBlobStream(static_cast<EngineField&>(field).field(), mode);
  }
  void Close() override {
    owner_->table->Close();
    // From here on, references returned by FieldByName are dangling.
    fields_.clear();
  }

 private:
  std::shared_ptr<Owner> owner_;
  std::map<platform::TField*, std::unique_ptr<EngineField>> fields_;
};

}  // namespace

TForm1::Components MakeEngineComponents() {
  auto owner = std::make_shared<Owner>();
  return {std::make_unique<EngineDatabase>(owner), std::make_unique<EngineTable>(owner)};
}

}  // namespace shell
