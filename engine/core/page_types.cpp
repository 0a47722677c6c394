/*
 * Turns a page type id into its display name by using the id as the index into a fixed table; an
 * id past the table's end raises instead of reading beyond it.
 */
#include "engine/core/page_types.h"

#include <array>

#include "engine/common/mvr_exception.h"

namespace mvr {

std::string_view PageTypeName(std::uint16_t page_type) {
  // Position is the id: kPageTypeTableRecord is 10, so its name must stay at index 10.
  static constexpr std::array<std::string_view, 13> kNames = {"Unknown Page",
                                                              "Empty Page",
                                                              "EAM Page",
                                                              "PFS Page",
                                                              "FileSystemDirectory Page",
                                                              "ActiveSessionList Page",
                                                              "TableList Page",
                                                              "TableLocks Page",
                                                              "TableMetaData Page",
                                                              "TableMostUpdated Page",
                                                              "TableRecord Page",
                                                              "TableBlob Page",
                                                              "TableIndex Page"};
  // Id 12 still gets its name, while 13 raises, and so does the wildcard kAnyPageType (255).
  if (page_type >= kNames.size()) throw EMVRException(30382, "Unknown Page Type: (%d)", {page_type});
  return kNames[page_type];
}

}  // namespace mvr
