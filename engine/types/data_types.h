// The engine's field data types.
//
// Every field carries two one-byte ids: the advanced (declared) type that table
// definitions, SQL and the dataset layer see, and the base (storage) type that
// fixes how its value is stored and compared. SQLFieldTypes ties SQL type names,
// both ids and the platform dataset's field types together; every lookup scans
// it from the first row and takes the first match, so row order decides ties.
//
// Everything here is constant data and pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/common/memory_manager.h"
#include "platform/field_type.h"

namespace mvr {

// Storage type. Values outside 1..24 may arrive from a file; every function
// here accepts them and answers "unknown" in its documented way.
enum class TMVRBaseDataType : std::uint8_t {
  kUnknown = 0,
  kChar = 1,
  kWideChar = 2,
  kString = 3,
  kWideString = 4,
  kShortInt = 5,
  kSmallInt = 6,
  kInteger = 7,
  kLargeInt = 8,
  kByte = 9,
  kWord = 10,
  kCardinal = 11,
  kSingle = 12,
  kFloat = 13,
  kExtended = 14,
  kDate = 15,
  kTime = 16,
  kDateTime = 17,
  kBlob = 18,
  kMemo = 19,
  kWideMemo = 20,
  kLogical = 21,
  kCurrency = 22,
  kBytes = 23,
  kVarBytes = 24,
};

// Declared type, 1..36.
enum class TMVRAdvancedDataType : std::uint8_t {
  kUnknown = 0,
  kChar = 1,
  kString = 2,
  kWideChar = 3,
  kWideString = 4,
  kShortInt = 5,
  kSmallInt = 6,
  kInteger = 7,
  kLargeInt = 8,
  kByte = 9,
  kWord = 10,
  kCardinal = 11,
  kAutoInc = 12,
  kAutoIncShortInt = 13,
  kAutoIncSmallInt = 14,
  kAutoIncInteger = 15,
  kAutoIncLargeInt = 16,
  kAutoIncByte = 17,
  kAutoIncWord = 18,
  kAutoIncCardinal = 19,
  kSingle = 20,
  kFloat = 21,
  kExtended = 22,
  kLogical = 23,
  kCurrency = 24,
  kDate = 25,
  kTime = 26,
  kDateTime = 27,
  kTimeStamp = 28,
  kBytes = 29,
  kVarBytes = 30,
  kBlob = 31,
  kGraphic = 32,
  kMemo = 33,
  kFormattedMemo = 34,
  kWideMemo = 35,
  kGuid = 36,
};

// One row of SQLFieldTypes.
struct TSQLFieldType {
  std::string_view Name;  // upper case
  TMVRAdvancedDataType AdvancedType;
  TMVRBaseDataType BaseType;
  platform::TFieldType DataSetType;
};

namespace sql_field_types_detail {
using A = TMVRAdvancedDataType;
using B = TMVRBaseDataType;
using F = platform::TFieldType;
}  // namespace sql_field_types_detail

// The 62 rows, in lookup order. Callers rely on the order (see the lookups).
inline constexpr std::array<TSQLFieldType, 62> SQLFieldTypes = [] {
  using namespace sql_field_types_detail;
  return std::array<TSQLFieldType, 62>{{
      {"CHAR", A::kChar, B::kChar, F::ftFixedChar},
      {"FIXEDCHAR", A::kChar, B::kChar, F::ftFixedChar},
      {"STRING", A::kString, B::kString, F::ftString},
      {"VARCHAR", A::kString, B::kString, F::ftString},
      {"VARCHAR2", A::kString, B::kString, F::ftString},
      {"WIDECHAR", A::kWideChar, B::kWideChar, F::ftWideString},
      {"FIXEDWIDECHAR", A::kWideChar, B::kWideChar, F::ftWideString},
      {"WIDESTRING", A::kWideString, B::kWideString, F::ftWideString},
      {"WIDEVARCHAR", A::kWideString, B::kWideString, F::ftWideString},
      {"SMALLINT", A::kSmallInt, B::kSmallInt, F::ftSmallint},
      {"SIGNEDINT16", A::kSmallInt, B::kSmallInt, F::ftSmallint},
      {"SHORTINT", A::kShortInt, B::kShortInt, F::ftSmallint},
      {"SIGNEDINT8", A::kShortInt, B::kShortInt, F::ftSmallint},
      {"INTEGER", A::kInteger, B::kInteger, F::ftInteger},
      {"SIGNEDINT32", A::kInteger, B::kInteger, F::ftInteger},
      {"LARGEINT", A::kLargeInt, B::kLargeInt, F::ftLargeint},
      {"INT64", A::kLargeInt, B::kLargeInt, F::ftLargeint},
      {"SIGNEDINT64", A::kLargeInt, B::kLargeInt, F::ftLargeint},
      {"WORD", A::kWord, B::kWord, F::ftWord},
      {"UNSIGNEDINT16", A::kWord, B::kWord, F::ftWord},
      {"BYTE", A::kByte, B::kByte, F::ftWord},
      {"UNSIGNEDINT8", A::kByte, B::kByte, F::ftWord},
      {"CARDINAL", A::kCardinal, B::kCardinal, F::ftLargeint},
      {"UNSIGNEDINT32", A::kCardinal, B::kCardinal, F::ftLargeint},
      {"AUTOINC", A::kAutoInc, B::kInteger, F::ftAutoInc},
      {"AUTOINCSHORTINT", A::kAutoIncShortInt, B::kShortInt, F::ftAutoInc},
      {"AUTOINCSMALLINT", A::kAutoIncSmallInt, B::kSmallInt, F::ftAutoInc},
      {"AUTOINCINTEGER", A::kAutoIncInteger, B::kInteger, F::ftAutoInc},
      {"AUTOINCLARGEINT", A::kAutoIncLargeInt, B::kLargeInt, F::ftLargeint},
      {"AUTOINCBYTE", A::kAutoIncByte, B::kByte, F::ftAutoInc},
      {"AUTOINCWORD", A::kAutoIncWord, B::kWord, F::ftAutoInc},
      {"AUTOINCCARDINAL", A::kAutoIncCardinal, B::kCardinal, F::ftAutoInc},
      {"FLOAT", A::kFloat, B::kFloat, F::ftFloat},
      {"FLOAT", A::kFloat, B::kFloat, F::ftBCD},
      {"SINGLE", A::kSingle, B::kSingle, F::ftFloat},
      {"DOUBLE", A::kFloat, B::kFloat, F::ftFloat},
      {"EXTENDED", A::kExtended, B::kExtended, F::ftFloat},
      {"LOGICAL", A::kLogical, B::kLogical, F::ftBoolean},
      {"BOOLEAN", A::kLogical, B::kLogical, F::ftBoolean},
      {"BOOL", A::kLogical, B::kLogical, F::ftBoolean},
      {"BIT", A::kLogical, B::kLogical, F::ftBoolean},
      {"CURRENCY", A::kCurrency, B::kCurrency, F::ftCurrency},
      {"MONEY", A::kCurrency, B::kCurrency, F::ftCurrency},
      {"DATE", A::kDate, B::kDate, F::ftDate},
      {"TIME", A::kTime, B::kTime, F::ftTime},
      {"DATETIME", A::kDateTime, B::kDateTime, F::ftDateTime},
      {"TIMESTAMP", A::kTimeStamp, B::kDateTime, F::ftTimeStamp},
      {"BYTES", A::kBytes, B::kBytes, F::ftBytes},
      {"VARBYTES", A::kVarBytes, B::kVarBytes, F::ftVarBytes},
      {"BLOB", A::kBlob, B::kBlob, F::ftBlob},
      {"BLOB", A::kBlob, B::kBlob, F::ftParadoxOle},
      {"BLOB", A::kBlob, B::kBlob, F::ftTypedBinary},
      {"BLOB", A::kBlob, B::kBlob, F::ftDBaseOle},
      {"BLOB", A::kBlob, B::kBlob, F::ftOraBlob},
      {"BLOB", A::kBlob, B::kBlob, F::ftOraClob},
      {"GRAPHIC", A::kGraphic, B::kBlob, F::ftGraphic},
      {"MEMO", A::kMemo, B::kMemo, F::ftMemo},
      {"CLOB", A::kMemo, B::kMemo, F::ftMemo},
      {"FORMATTEDMEMO", A::kFormattedMemo, B::kMemo, F::ftFmtMemo},
      {"WIDEMEMO", A::kWideMemo, B::kWideMemo, F::ftBlob},
      {"WIDECLOB", A::kWideMemo, B::kWideMemo, F::ftBlob},
      {"GUID", A::kGuid, B::kChar, F::ftGuid},
  }};
}();

// --- Lookups (first matching row wins) ---

// Base type of an advanced type; kUnknown (0) when no row has it.
TMVRBaseDataType BaseTypeOfAdvanced(TMVRAdvancedDataType advanced);
// As BaseTypeOfAdvanced, for setting a field definition's type: an advanced
// type without a base type raises 30007 "Unsupported data type '<name>'".
TMVRBaseDataType SupportedBaseTypeOfAdvanced(TMVRAdvancedDataType advanced);
// Advanced type of the first row with this base type; kUnknown when none.
TMVRAdvancedDataType AdvancedTypeOfBase(TMVRBaseDataType base);
// Advanced type of a dataset field type. Raises EMVRException 30289
// "Unknown DataType: '<ordinal>'" when no row has it.
TMVRAdvancedDataType AdvancedTypeOfDataSetType(platform::TFieldType field_type);
// Dataset field type of an advanced type; ftUnknown when none.
platform::TFieldType DataSetTypeOfAdvanced(TMVRAdvancedDataType advanced);
// Name of the first row of an advanced / base type; "Unknown" when none.
std::string_view AdvancedDataTypeName(TMVRAdvancedDataType advanced);
std::string_view BaseDataTypeName(TMVRBaseDataType base);
// Advanced type of an SQL type name, compared without regard to ASCII case;
// kUnknown when none.
TMVRAdvancedDataType AdvancedTypeOfName(std::string_view name);

// Storage bytes of a base type with declared size `size` (characters or bytes;
// ignored by fixed-size types). Raises 30050 "Unknown DataType: '<name>'" for
// ids outside 1..24, the project code kInvalidDeclaredSize for a negative
// declared size of a sized type, and kArithmeticOverflow when it does not fit.
std::int32_t DataSizeOfBaseType(TMVRBaseDataType base, std::int32_t size);

// Copies one value into a new buffer from the engine memory manager, sized as
// stored: strings (1, 3 single-byte; 2, 4 UTF-16) up to and including their
// terminator, every other type DataSizeOfBaseType(base, 0) bytes. `available`
// bounds what may be read at `value`. An unknown base id leaves `out` empty and
// raises nothing; a value that does not fit in `available` (a string without a
// terminator, a short fixed value) raises 30054 "Cannot copy data into new
// memory". Allocation failures raise the memory manager's codes.
void CopyValueToNewMemory(TMVRBaseDataType base, const void* value, std::size_t available, EngineBuffer& out);

// --- Category tests ---

bool IsBlobBaseType(TMVRBaseDataType base);                      // 18, 19, 20
bool IsBlobAdvancedType(TMVRAdvancedDataType advanced);          // 31..35
bool IsStringBaseType(TMVRBaseDataType base);                    // 1..4
bool IsWideStringBaseType(TMVRBaseDataType base);                // 2, 4
bool IsStringOrGuidAdvancedType(TMVRAdvancedDataType advanced);  // 1..4, 36
bool IsWideStringAdvancedType(TMVRAdvancedDataType advanced);    // 3, 4
bool IsBytesAdvancedType(TMVRAdvancedDataType advanced);         // 29, 30
bool IsSizedAdvancedType(TMVRAdvancedDataType advanced);         // 1..4, 29, 30
bool IsAutoIncAdvancedType(TMVRAdvancedDataType advanced);       // 12..19
bool IsNumericBaseType(TMVRBaseDataType base);                   // 5..14, 22
bool IsDateTimeBaseType(TMVRBaseDataType base);                  // 15, 16, 17
bool IsNonBinaryAdvancedType(TMVRAdvancedDataType advanced);     // 1..28, 33..35

// Integer types of the base set (5..11) and the floating ones (12, 13, 14, 22).
bool IsIntegerBaseType(TMVRBaseDataType base);
bool IsFloatBaseType(TMVRBaseDataType base);

}  // namespace mvr
