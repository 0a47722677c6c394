/*
 * Implements the common part of table definitions, a name and an object ID, and the ordered
 * collection that owns them. Lookups scan from the front and compare names without regard to case,
 * by the Latin-1 folding here or by the collection's code page. Loading and copying empty the
 * collection first; by default both create each definition through the virtual InternalAddCreated,
 * so a derived collection chooses the class.
 */
#include "engine/core/metadata/meta_object_def.h"

#include <typeinfo>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/code_page.h"
#include "engine/core/metadata/stream_io.h"

namespace mvr {
namespace {

// Upper-casing of the single-byte code page: ASCII and the Latin-1 letters.
char UpperChar(char c) {
  // Plain char may be signed, which would make the codes above 127 negative in the comparisons.
  const auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return static_cast<char>(u - 32);
  // Capitals lie 32 below, so 0xE9 becomes 0xC9. 0xF7 is the division sign and 0xFF has no capital
  // in Latin-1, so both stay unchanged.
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return static_cast<char>(u - 32);
  return c;
}

// Whether names in `names` are compared with the ISO-8859-1 folding.
bool FoldsLatin1(const TMVRCodePage* names) {
  if (names == nullptr) return true;
  const std::string& name = names->Name();
  return name == TMVRCodePage::kDefaultName || name == "windows-1252";
}

}  // namespace

bool SameName(std::string_view a, std::string_view b, const TMVRCodePage* names) {
  if (!FoldsLatin1(names)) return names->SameTextIgnoringCase(a, b);
  // This folding maps one byte to one byte, so names of different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

std::string UpperName(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = UpperChar(c);
  return upper;
}

void TMVRMetaObjectDef::SetName(std::string_view name) {
  // A stored name has a single length byte, so 255 bytes is the most it can describe. An empty
  // name passes.
  if (name.size() > 255) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {"name longer than 255 characters"});
  }
  name_ = std::string(name);
}

void TMVRMetaObjectDef::Assign(const TMVRMetaObjectDef& source) {
  // Compares the exact dynamic classes, so even a base or derived class is refused.
  // TMVRIndexDef::Assign relies on this check before it casts the source.
  if (typeid(source) != typeid(*this)) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {"definition assigned from another class"});
  }
  name_ = source.name_;
  object_id_ = source.object_id_;
  description_ = source.description_;
  spare_ = source.spare_;
}

// description_ and spare_ are not in the record and keep their values.
void TMVRMetaObjectDef::LoadFromStream(platform::TStream& stream) {
  name_ = metadata_io::ReadShortString(stream, 10166, 10167);
  object_id_ = metadata_io::Read<std::int32_t>(stream, 10169);
}

void TMVRMetaObjectDef::SaveToStream(platform::TStream& stream) const {
  metadata_io::WriteShortString(stream, name_, 10164, 10165);
  metadata_io::Write<std::int32_t>(stream, object_id_, 10168);
}

// ----------------------------------------------------------------- collection

std::int32_t TMVRMetaObjectDefs::AddDef(std::unique_ptr<TMVRMetaObjectDef> definition) {
  items_.push_back(std::move(definition));
  return Count() - 1;
}

TMVRMetaObjectDef& TMVRMetaObjectDefs::InternalAddCreated() {
  throw EMVRException(30339, "The method '%s' not overrided in class '%s'",
                      {"InternalAddCreated", ClassName()});
}

void TMVRMetaObjectDefs::LoadFromStream(platform::TStream& stream) {
  // The old definitions go before anything is read, so a failed load does not bring them back.
  Clear();
  const std::int32_t count = metadata_io::ReadCount(stream, 10159, "negative definition count");
  for (std::int32_t i = 0; i < count; ++i) LoadOne(stream);
}

// The definition joins the list before it reads itself, so one whose load fails remains as the
// last entry.
void TMVRMetaObjectDefs::LoadOne(platform::TStream& stream) { InternalAddCreated().LoadFromStream(stream); }

void TMVRMetaObjectDefs::SaveToStream(platform::TStream& stream) const {
  metadata_io::Write<std::int32_t>(stream, Count(), 10158);
  for (const auto& item : items_) item->SaveToStream(stream);
}

void TMVRMetaObjectDefs::Assign(const TMVRMetaObjectDefs& source) {
  Clear();
  // Must precede the loop, because the duplicate check compares names by this collection's code
  // page.
  AdoptNameCodePage(source);
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    const TMVRMetaObjectDef& from = source.Items(i);
    if (IndexOfSameName(from.Name()) >= 0)
      throw EMVRException(10424, "Duplicate field name %s", {from.Name()});
    InternalAddCreated().Assign(from);
  }
}

void TMVRMetaObjectDefs::CheckIndex(std::int32_t index) const {
  if (index < 0 || index >= Count()) {
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"definition index"});
  }
}

void TMVRMetaObjectDefs::Delete(std::int32_t index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TMVRMetaObjectDefs::Insert(std::int32_t index, std::unique_ptr<TMVRMetaObjectDef> definition) {
  // Unlike CheckIndex, this allows Count() itself, which appends.
  if (index < 0 || index > Count()) {
    throw EMVRException(project_errors::kValueOutOfRange, "Value out of range: %s", {"definition index"});
  }
  items_.insert(items_.begin() + index, std::move(definition));
}

// new_index is the final position, counted after the removal: with A, B, C, D, Move(0, 2) first
// leaves B, C, D and then gives B, C, A, D.
void TMVRMetaObjectDefs::Move(std::int32_t current_index, std::int32_t new_index) {
  CheckIndex(current_index);
  CheckIndex(new_index);
  auto item = std::move(items_[static_cast<std::size_t>(current_index)]);
  items_.erase(items_.begin() + current_index);
  items_.insert(items_.begin() + new_index, std::move(item));
}

void TMVRMetaObjectDefs::Clear() {
  // First to last, as the definitions were added.
  for (auto& item : items_) item.reset();
  items_.clear();
}

std::int32_t TMVRMetaObjectDefs::IndexOfSameName(std::string_view name) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (SameName(items_[static_cast<std::size_t>(i)]->Name(), name, name_code_page_)) return i;
  }
  return -1;
}

std::int32_t TMVRMetaObjectDefs::IndexOfName(std::string_view name) const {
  const std::int32_t found = IndexOfSameName(name);
  // When the code page has its own comparison and finds nothing, a second pass compares without
  // it. The duplicate check in Assign uses the first pass alone.
  if (found >= 0 || FoldsLatin1(name_code_page_)) return found;
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (SameName(items_[static_cast<std::size_t>(i)]->Name(), name)) return i;
  }
  return -1;
}

TMVRMetaObjectDef* TMVRMetaObjectDefs::FindByName(std::string_view name) const {
  const std::int32_t index = IndexOfName(name);
  return index < 0 ? nullptr : items_[static_cast<std::size_t>(index)].get();
}

std::int32_t TMVRMetaObjectDefs::IndexOfID(std::int32_t object_id) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (items_[static_cast<std::size_t>(i)]->ObjectID() == object_id) return i;
  }
  return -1;
}

// The collection keeps ownership, so the pointer is valid only while the definition stays in it.
// An unknown ID gives null, whereas Items raises for a bad position.
TMVRMetaObjectDef* TMVRMetaObjectDefs::FindByID(std::int32_t object_id) const {
  const std::int32_t index = IndexOfID(object_id);
  return index < 0 ? nullptr : items_[static_cast<std::size_t>(index)].get();
}

TMVRMetaObjectDef& TMVRMetaObjectDefs::Items(std::int32_t index) const {
  CheckIndex(index);
  return *items_[static_cast<std::size_t>(index)];
}

}  // namespace mvr
