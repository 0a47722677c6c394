// What a page header on disk says about who owns the page, for the write road
// that is about to give the page a new owner. Map pages and pages of internal
// files, records, BLOBs and indexes carry their type and a written version;
// a page nobody owns shows one of two states:
//   - freed: FreePage stamps PageVersion 0x7FFFFFFF and leaves the rest;
//   - never written: a file grows by zeros, so the header reads PageType 0
//     ("Unknown Page"); a page beyond the file's end reads the same.
#pragma once

#include <cstdint>

#include "engine/core/page_header.h"
#include "engine/core/page_types.h"

namespace mvr {

inline bool HeaderShowsUnowned(const std::uint8_t* header) {
  return page_header::Version(header) == page_header::kFreedVersion ||
         page_header::Type(header) == kPageTypeUnknown;
}

}  // namespace mvr
