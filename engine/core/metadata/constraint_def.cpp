/*
 * Copies table constraints and moves them to and from a metadata stream, and manages the
 * collection that owns them. Each stored constraint starts with a type byte, from which LoadOne
 * picks the class to create; the new object then reads its base data, three object references and
 * any data of its own. Saving writes the same sequence, so each load and save pair must change
 * together. The collection's SaveToStream also writes a leading count, which a reader must consume
 * before calling LoadOne for each constraint.
 */
#include "engine/core/metadata/constraint_def.h"

#include <typeinfo>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/index_def.h"
#include "engine/core/metadata/stream_io.h"

namespace mvr {

using metadata_io::Read;
using metadata_io::ReadStoredShortString;
using metadata_io::Write;
using metadata_io::WriteStoredShortString;

namespace {

// Codes of one constraint class, in record order.
struct ShortFormCodes {
  // The first index follows the order Reserved, Table, Object used by LoadPairs and SavePairs.
  // Names have two codes each because the short string helpers take two.
  std::int32_t id_read[3], id_write[3];
  std::int32_t name_read[3][2], name_write[3][2];
};

constexpr ShortFormCodes kNotNullCodes = {{10249, 10250, 10251},
                                          {10240, 10241, 10242},
                                          {{10252, 10253}, {10254, 10255}, {10256, 10257}},
                                          {{10243, 10244}, {10245, 10246}, {10247, 10248}}};
constexpr ShortFormCodes kCheckCodes = {{10230, 10231, 10232},
                                        {10227, 10228, 10229},
                                        {{10233, 10234}, {10235, 10236}, {10237, 10238}},
                                        {{10221, 10222}, {10223, 10224}, {10225, 10226}}};
constexpr ShortFormCodes kUniqueCodes = {{30303, 30304, 30317},
                                         {30313, 30314, 30318},
                                         {{30305, 30306}, {30307, 30308}, {30321, 30322}},
                                         {{30315, 30316}, {30317, 30318}, {30323, 30324}}};

// Reads all three IDs first and then all three names, not ID and name together. `wide` selects the
// stored string form and must match the value used when saving.
void LoadPairs(TMVRConstraintDef& c, platform::TStream& stream, const ShortFormCodes& codes, bool wide) {
  TMVRObjectRef* pairs[3] = {&c.Reserved, &c.Table, &c.Object};
  for (int i = 0; i < 3; ++i) pairs[i]->ObjectID = Read<std::int32_t>(stream, codes.id_read[i]);
  for (int i = 0; i < 3; ++i) {
    pairs[i]->Name = ReadStoredShortString(stream, wide, codes.name_read[i][0], codes.name_read[i][1]);
  }
}

void SavePairs(const TMVRConstraintDef& c, platform::TStream& stream, const ShortFormCodes& codes,
               bool wide) {
  // Same order as in LoadPairs; a different order here would attach IDs and names to the wrong
  // references on the next load.
  const TMVRObjectRef* pairs[3] = {&c.Reserved, &c.Table, &c.Object};
  for (int i = 0; i < 3; ++i) Write<std::int32_t>(stream, pairs[i]->ObjectID, codes.id_write[i]);
  for (int i = 0; i < 3; ++i) {
    WriteStoredShortString(stream, pairs[i]->Name, wide, codes.name_write[i][0], codes.name_write[i][1]);
  }
}

// Being noreturn lets AddOfType end in its default case without returning a reference.
[[noreturn]] void RaiseNotImplemented(std::int32_t code) { throw EMVRException(code, "Not implemented yet"); }

}  // namespace

void TMVRConstraintDef::Assign(const TMVRMetaObjectDef& source) {
  TMVRMetaObjectDef::Assign(source);
  // The cast is unchecked, so the source must really be a constraint. The overrides below likewise
  // need a source of their own class.
  const auto& from = static_cast<const TMVRConstraintDef&>(source);
  Reserved = from.Reserved;
  Table = from.Table;
  Object = from.Object;
}

void TMVRConstraintDefNotNull::LoadFromStream(platform::TStream& stream) {
  TMVRMetaObjectDef::LoadFromStream(stream);
  LoadPairs(*this, stream, kNotNullCodes, false);
}

void TMVRConstraintDefNotNull::SaveToStream(platform::TStream& stream) const {
  TMVRMetaObjectDef::SaveToStream(stream);
  SavePairs(*this, stream, kNotNullCodes, false);
}

void TMVRConstraintDefCheck::Assign(const TMVRMetaObjectDef& source) {
  TMVRConstraintDef::Assign(source);
  const auto& from = static_cast<const TMVRConstraintDefCheck&>(source);
  MinValue.Assign(from.MinValue, true);
  MaxValue.Assign(from.MaxValue, true);
}

void TMVRConstraintDefCheck::LoadFromStream(platform::TStream& stream) {
  TMVRMetaObjectDef::LoadFromStream(stream);
  LoadPairs(*this, stream, kCheckCodes, false);
  // The limits follow the references, minimum first, as SaveToStream writes them.
  MinValue.ReadFromStream(stream);
  MaxValue.ReadFromStream(stream);
}

void TMVRConstraintDefCheck::SaveToStream(platform::TStream& stream) const {
  TMVRMetaObjectDef::SaveToStream(stream);
  SavePairs(*this, stream, kCheckCodes, false);
  MinValue.WriteToStream(stream);
  MaxValue.WriteToStream(stream);
}

void TMVRConstraintDefUnique::Assign(const TMVRMetaObjectDef& source) {
  TMVRConstraintDef::Assign(source);
  KeyFields = static_cast<const TMVRConstraintDefUnique&>(source).KeyFields;
}

void TMVRConstraintDefUnique::LoadFromStream(platform::TStream& stream) {
  TMVRMetaObjectDef::LoadFromStream(stream);
  // Unique constraints use the wide string form, unlike the not-null and check ones, for the
  // references and the key fields alike.
  LoadPairs(*this, stream, kUniqueCodes, true);
  const std::int32_t count = metadata_io::ReadCount(stream, 30309, "negative key field count");
  // Loading replaces the list, so an object that already has key fields does not keep them. A
  // count of 0 leaves it empty.
  KeyFields.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    TMVRObjectRef field;
    field.ObjectID = Read<std::int32_t>(stream, 30310);
    field.Name = ReadStoredShortString(stream, true, 30311, 30312);
    KeyFields.push_back(std::move(field));
  }
}

void TMVRConstraintDefUnique::SaveToStream(platform::TStream& stream) const {
  TMVRMetaObjectDef::SaveToStream(stream);
  SavePairs(*this, stream, kUniqueCodes, true);
  // The count precedes the fields because the loader has no end mark to look for; each field is
  // then an ID followed by its name.
  Write<std::int32_t>(stream, static_cast<std::int32_t>(KeyFields.size()), 30319);
  for (const TMVRObjectRef& field : KeyFields) {
    Write<std::int32_t>(stream, field.ObjectID, 30320);
    WriteStoredShortString(stream, field.Name, true, 30321, 30322);
  }
}

// ----------------------------------------------------------------- collection

template <typename T>
static T& Append(TMVRConstraintDefs& defs) {
  auto created = std::make_unique<T>();
  // The reference is taken before the move, which leaves `created` empty. The object itself stays
  // where it is, now owned by the collection.
  T& result = *created;
  defs.AddDef(std::move(created));
  return result;
}

// These adders hand back an object the collection already holds, and the caller fills it in
// afterwards.
TMVRConstraintDefNotNull& TMVRConstraintDefs::AddNotNull() { return Append<TMVRConstraintDefNotNull>(*this); }
TMVRConstraintDefCheck& TMVRConstraintDefs::AddCheck() { return Append<TMVRConstraintDefCheck>(*this); }
TMVRConstraintDefPrimary& TMVRConstraintDefs::AddPrimary() { return Append<TMVRConstraintDefPrimary>(*this); }
TMVRConstraintDefUnique& TMVRConstraintDefs::AddUnique() { return Append<TMVRConstraintDefUnique>(*this); }

// `code` is the error number for a type with no case, so the message can be traced to the caller:
// 30316 from LoadOne, 30035 from Assign.
TMVRConstraintDef& TMVRConstraintDefs::AddOfType(std::uint8_t type, std::int32_t code) {
  switch (static_cast<TMVRConstraintType>(type)) {
    case TMVRConstraintType::kPrimary:
      return AddPrimary();
    case TMVRConstraintType::kUnique:
      return AddUnique();
    case TMVRConstraintType::kNotNull:
      return AddNotNull();
    case TMVRConstraintType::kCheck:
      return AddCheck();
    default:
      RaiseNotImplemented(code);
  }
}

void TMVRConstraintDefs::LoadOne(platform::TStream& stream) {
  const std::uint8_t type = Read<std::uint8_t>(stream, 10220);
  // Accepts 0, 2, 3 and 4. The check comes before AddOfType, so a bad type byte adds nothing to
  // the collection.
  if (type == 1 || type > 4) throw EMVRException(30316, "Unknown Constraint Type: '%d'", {type});
  AddOfType(type, 30316).LoadFromStream(stream);
}

void TMVRConstraintDefs::SaveToStream(platform::TStream& stream) const {
  Write<std::int32_t>(stream, Count(), 10158);
  for (std::int32_t i = 0; i < Count(); ++i) {
    // The type byte goes ahead of the body because LoadOne needs it to choose the class before it
    // can read the rest.
    Write<std::uint8_t>(stream, static_cast<std::uint8_t>(Constraint(i).ConstraintType()), 10219);
    Constraint(i).SaveToStream(stream);
  }
}

void TMVRConstraintDefs::Assign(const TMVRMetaObjectDefs& source) {
  // The collection is emptied before anything is copied, so the source must be a different
  // collection.
  Clear();
  // Taken over before the loop, as names are compared under the collection's code page.
  AdoptNameCodePage(source);
  for (std::int32_t i = 0; i < source.Count(); ++i) {
    const auto& from = static_cast<const TMVRConstraintDef&>(source.Items(i));
    // Unnamed constraints get their names when installed; only names clash.
    if (!from.Name().empty() && IndexOfSameName(from.Name()) >= 0)
      throw EMVRException(10424, "Duplicate field name %s", {from.Name()});
    // Creates an object of the source's own class and then copies into it. The name check above
    // has to come first, or the new entry could clash with itself.
    AddOfType(static_cast<std::uint8_t>(from.ConstraintType()), 30035).Assign(from);
  }
}

// `except` is matched by address, so a constraint can be tested against all the others while
// keeping its own name. A null pointer excludes none.
bool TMVRConstraintDefs::NameTaken(const std::string& name, const TMVRConstraintDef* except) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (&Constraint(i) != except && SameName(Constraint(i).Name(), name, NameCodePage())) return true;
  }
  return false;
}

// Builds a name from the index kind and its columns in index order: a primary index on ID and CODE
// gives "C_PK$ID$CODE". It does not check whether the name is in use; NameTaken does that.
std::string TMVRConstraintDefs::IndexConstraintName(const TMVRIndexDef& index) {
  std::string name = index.Primary ? "C_PK" : "C_Unique";
  for (std::int32_t i = 0; i < index.ColumnCount(); ++i) name += "$" + index.Columns(i).FieldName;
  return name;
}

}  // namespace mvr
