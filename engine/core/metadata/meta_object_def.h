// TMVRMetaObjectDef, the base of every table definition (a name and a
// database-wide object ID), and TMVRMetaObjectDefs, the ordered collection
// that owns definitions.
//
// Stored head of every definition record:
//   1 byte   name length L (0..255)   read 10166 / write 10164
//   L bytes  name                     read 10167 / write 10165
//   4 bytes  ObjectID (int32)         read 10169 / write 10168
//
// Definitions are plain objects owned by their collection; not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

namespace mvr {

class TMVRCodePage;

// Names are compared without regard to case: byte by byte with the letters
// of ISO-8859-1 folded when `names` is none or a code page of one byte per
// character that ISO-8859-1 and windows-1252 share, else per character of
// `names` (TMVRCodePage::SameTextIgnoringCase), so that the bytes of two
// double-byte characters are never folded into each other.
bool SameName(std::string_view a, std::string_view b, const TMVRCodePage* names = nullptr);
std::string UpperName(std::string_view name);

class TMVRMetaObjectDef {
 public:
  virtual ~TMVRMetaObjectDef() = default;

  const std::string& Name() const { return name_; }
  // Names are shortstrings: more than 255 characters raise kMetadataMalformed.
  void SetName(std::string_view name);
  std::int32_t ObjectID() const { return object_id_; }
  void SetObjectID(std::int32_t id) { object_id_ = id; }
  const std::string& Description() const { return description_; }
  void SetDescription(std::string description) { description_ = std::move(description); }

  // Copies every field from `source`, which must be of the same class
  // (another class raises kMetadataMalformed).
  virtual void Assign(const TMVRMetaObjectDef& source);
  virtual void LoadFromStream(platform::TStream& stream);
  virtual void SaveToStream(platform::TStream& stream) const;

 private:
  std::string name_;
  std::int32_t object_id_ = -1;
  std::string description_;
  std::int32_t spare_ = -1;
};

class TMVRMetaObjectDefs {
 public:
  TMVRMetaObjectDefs() = default;
  virtual ~TMVRMetaObjectDefs() = default;
  TMVRMetaObjectDefs(const TMVRMetaObjectDefs&) = delete;
  TMVRMetaObjectDefs& operator=(const TMVRMetaObjectDefs&) = delete;

  virtual std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
  // Appends and takes ownership; returns the index.
  virtual std::int32_t AddDef(std::unique_ptr<TMVRMetaObjectDef> definition);
  // Creates, appends and returns a definition of the element class; the base
  // raises "The method '%s' not overrided in class '%s'" (30339).
  virtual TMVRMetaObjectDef& InternalAddCreated();
  // Clears, reads an int32 count (10159) and that many definitions.
  virtual void LoadFromStream(platform::TStream& stream);
  // Writes the count (10158) and every definition in order.
  virtual void SaveToStream(platform::TStream& stream) const;
  // Replaces the content with copies of `source`; a repeated name raises
  // "Duplicate field name %s" (10424).
  virtual void Assign(const TMVRMetaObjectDefs& source);
  virtual void Delete(std::int32_t index);
  virtual void Insert(std::int32_t index, std::unique_ptr<TMVRMetaObjectDef> definition);
  virtual void Move(std::int32_t current_index, std::int32_t new_index);
  virtual void Clear();

  // The code page the names are read in (none: ISO-8859-1); Assign takes
  // the source's when none is set. The code page must outlive the collection.
  void SetNameCodePage(const TMVRCodePage* code_page) { name_code_page_ = code_page; }
  const TMVRCodePage* NameCodePage() const { return name_code_page_; }
  // The first definition of that name (SameName in the names' code page);
  // failing that, the first the ISO-8859-1 folding matches, so that names
  // found before in any code page still are.
  std::int32_t IndexOfName(std::string_view name) const;
  TMVRMetaObjectDef* FindByName(std::string_view name) const;
  std::int32_t IndexOfID(std::int32_t object_id) const;
  TMVRMetaObjectDef* FindByID(std::int32_t object_id) const;
  TMVRMetaObjectDef& Items(std::int32_t index) const;

 protected:
  virtual const char* ClassName() const { return "TMVRMetaObjectDefs"; }
  // Loads one definition record and appends it.
  virtual void LoadOne(platform::TStream& stream);
  void CheckIndex(std::int32_t index) const;
  // SameName in the names' code page only: the test of repeated names.
  std::int32_t IndexOfSameName(std::string_view name) const;
  void AdoptNameCodePage(const TMVRMetaObjectDefs& source) {
    if (name_code_page_ == nullptr) name_code_page_ = source.name_code_page_;
  }

 private:
  std::vector<std::unique_ptr<TMVRMetaObjectDef>> items_;
  const TMVRCodePage* name_code_page_ = nullptr;
};

}  // namespace mvr
