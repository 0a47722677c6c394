// Constraint definitions of a table and their collection.
//
// Every constraint: the definition head (meta_object_def.h), then three
// (name, object ID) pairs: 1 reserved, 2 the table, 3 the constrained field
// (NOT NULL, CHECK) or index (UNIQUE, PRIMARY KEY).
//
// NOT NULL / CHECK record (read / write codes NOT NULL; CHECK):
//   4 bytes    pair 1 ID          10249/10240; 10230/10227
//   4 bytes    pair 2 ID          10250/10241; 10231/10228
//   4 bytes    pair 3 ID          10251/10242; 10232/10229
//   1+S bytes  pair 1 name        10252,10253/10243,10244; 10233,10234/10221,10222
//   1+S bytes  pair 2 name        10254,10255/10245,10246; 10235,10236/10223,10224
//   1+S bytes  pair 3 name        10256,10257/10247,10248; 10237,10238/10225,10226
//   CHECK only: MinValue, MaxValue as variants (codes 10183..10186 / 10179..10182)
// A name is stored as a size byte S = length + 1, then the S bytes of the
// complete shortstring, its own length byte first ("ID": 3, 2, 'I', 'D').
//
// UNIQUE / PRIMARY KEY record:
//   4 bytes    pair 1, 2, 3 IDs   30303, 30304, 30317 / 30313, 30314, 30318
//   4+S bytes  pair 1 name        30305,30306 / 30315,30316
//   4+S bytes  pair 2 name        30307,30308 / 30317,30318
//   4+S bytes  pair 3 name        30321,30322 / 30323,30324
//   4 bytes    key field count K  30309 / 30319
//   K times: int32 field ID, int32 S, S bytes   30310,30311,30312 / 30320,30321,30322
// Here the name size S is an int32.
//
// In a collection each record is preceded by its type byte (10220 / 10219):
// 0 primary, 2 unique, 3 not null, 4 check; others raise "Unknown Constraint
// Type: '%d'" (30316).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/metadata/meta_object_def.h"
#include "engine/types/variant.h"

namespace mvr {

class TMVRIndexDef;

enum class TMVRConstraintType : std::uint8_t {
  kPrimary = 0,
  kForeign = 1,
  kUnique = 2,
  kNotNull = 3,
  kCheck = 4
};

struct TMVRObjectRef {
  std::string Name;
  std::int32_t ObjectID = 0;
  bool operator==(const TMVRObjectRef&) const = default;
};

class TMVRConstraintDef : public TMVRMetaObjectDef {
 public:
  virtual TMVRConstraintType ConstraintType() const = 0;
  void Assign(const TMVRMetaObjectDef& source) override;

  TMVRObjectRef Reserved;
  TMVRObjectRef Table;
  TMVRObjectRef Object;
};

class TMVRConstraintDefNotNull : public TMVRConstraintDef {
 public:
  TMVRConstraintType ConstraintType() const override { return TMVRConstraintType::kNotNull; }
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;
};

class TMVRConstraintDefCheck final : public TMVRConstraintDef {
 public:
  TMVRConstraintType ConstraintType() const override { return TMVRConstraintType::kCheck; }
  void Assign(const TMVRMetaObjectDef& source) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;

  TMVRVariant MinValue;
  TMVRVariant MaxValue;
};

class TMVRConstraintDefUnique : public TMVRConstraintDef {
 public:
  TMVRConstraintType ConstraintType() const override { return TMVRConstraintType::kUnique; }
  void Assign(const TMVRMetaObjectDef& source) override;
  void LoadFromStream(platform::TStream& stream) override;
  void SaveToStream(platform::TStream& stream) const override;

  std::vector<TMVRObjectRef> KeyFields;
};

class TMVRConstraintDefPrimary final : public TMVRConstraintDefUnique {
 public:
  TMVRConstraintType ConstraintType() const override { return TMVRConstraintType::kPrimary; }
};

class TMVRConstraintDefs final : public TMVRMetaObjectDefs {
 public:
  TMVRConstraintDef& Constraint(std::int32_t index) const {
    return static_cast<TMVRConstraintDef&>(Items(index));
  }
  TMVRConstraintDefNotNull& AddNotNull();
  TMVRConstraintDefCheck& AddCheck();
  TMVRConstraintDefPrimary& AddPrimary();
  TMVRConstraintDefUnique& AddUnique();
  // Creates a constraint of a stored type; 1 and above 4 raise "Not
  // implemented yet" with `code`.
  TMVRConstraintDef& AddOfType(std::uint8_t type, std::int32_t code);

  void SaveToStream(platform::TStream& stream) const override;
  // Copies by constraint type (others: "Not implemented yet", 30035).
  void Assign(const TMVRMetaObjectDefs& source) override;

  // Gives every unnamed NOT NULL and CHECK constraint its generated name
  // "$C_NotNull$<table>$<field>" / "$C_Check$<table>$<field>", with a random
  // number below 65535 appended while that name is taken. `random` yields
  // the numbers (the table supplies its source).
  template <typename Random>
  void NameConstraints(std::string_view table_name, Random&& random);
  // "C_PK" or "C_Unique" followed by "$" and each column's field name.
  static std::string IndexConstraintName(const TMVRIndexDef& index);

 protected:
  const char* ClassName() const override { return "TMVRConstraintDefs"; }
  void LoadOne(platform::TStream& stream) override;

 private:
  bool NameTaken(const std::string& name, const TMVRConstraintDef* except) const;
};

template <typename Random>
void TMVRConstraintDefs::NameConstraints(std::string_view table_name, Random&& random) {
  for (std::int32_t i = 0; i < Count(); ++i) {
    TMVRConstraintDef& constraint = Constraint(i);
    if (!constraint.Name().empty()) continue;
    const char* kind = nullptr;
    if (constraint.ConstraintType() == TMVRConstraintType::kNotNull) kind = "C_NotNull";
    if (constraint.ConstraintType() == TMVRConstraintType::kCheck) kind = "C_Check";
    if (kind == nullptr) continue;
    const std::string base =
        std::string("$") + kind + "$" + std::string(table_name) + "$" + constraint.Object.Name;
    std::string name = base;
    while (NameTaken(name, &constraint)) name = base + std::to_string(random() % 65535);
    constraint.SetName(name);
  }
}

}  // namespace mvr
