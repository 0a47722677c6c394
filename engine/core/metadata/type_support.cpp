/*
 * Lets code that holds raw one-byte type ids and plain byte pointers use the engine's typed
 * functions, by converting the arguments, calling the function of the same name in mvr and
 * converting the result back.
 */
#include "engine/core/metadata/type_support.h"

#include <cstring>

#include "engine/types/data_types.h"
#include "engine/types/extended_float.h"

namespace mvr::table_types {
namespace {

TMVRAdvancedDataType Advanced(std::uint8_t id) { return static_cast<TMVRAdvancedDataType>(id); }
TMVRBaseDataType Base(std::uint8_t id) { return static_cast<TMVRBaseDataType>(id); }

}  // namespace

std::uint8_t BaseTypeOfAdvanced(std::uint8_t advanced) {
  return static_cast<std::uint8_t>(mvr::BaseTypeOfAdvanced(Advanced(advanced)));
}

std::string_view AdvancedDataTypeName(std::uint8_t advanced) {
  return mvr::AdvancedDataTypeName(Advanced(advanced));
}

std::string_view BaseDataTypeName(std::uint8_t base) { return mvr::BaseDataTypeName(Base(base)); }

std::int32_t DataSizeOfBaseType(std::uint8_t base, std::int32_t size) {
  return mvr::DataSizeOfBaseType(Base(base), size);
}

double ExtendedToDouble(const std::uint8_t* extended) {
  TExtendedBytes bytes;
  // Copying bytewise lets the source have any alignment, but it must supply all bytes.size()
  // bytes.
  std::memcpy(bytes.data(), extended, bytes.size());
  return mvr::ExtendedToDouble(bytes);
}

void DoubleToExtended(double value, std::uint8_t* extended) {
  // The mvr:: is needed: unqualified lookup would stop at this two-argument function.
  const TExtendedBytes bytes = mvr::DoubleToExtended(value);
  std::memcpy(extended, bytes.data(), bytes.size());
}

}  // namespace mvr::table_types
