// The encoder of filter text literals for the commands that take filter
// expressions: the UTF-8 of the command line into the stored 8-bit text of
// the encoding named by --encoding (an iconv name; ISO-8859-1 by default).
#pragma once

#include <string>

#include "engine/core/filter/field_value.h"

namespace mvrdb {

// A character the encoding cannot hold raises EMVRFilterSyntaxError (30999)
// at the literal's position; an unknown encoding is a usage error.
mvr::TMVRNarrowTextEncoder MakeTextEncoder(const std::string& encoding);

}  // namespace mvrdb
