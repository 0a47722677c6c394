// The encoder of filter text literals for the commands that take filter
// expressions: the UTF-8 of the command line into the stored 8-bit text of
// the code page --encoding names (TMVRCodePage::Encode).
#pragma once

#include "engine/core/filter/field_value.h"

namespace mvr {
class TMVRCodePage;
}

namespace mvrdb {

// A character the code page cannot hold (or text that is not UTF-8) raises
// EMVRFilterSyntaxError (30999) at the literal's position. `code_page` lives
// for the process (TMVRCodePage::ForName).
mvr::TMVRNarrowTextEncoder MakeTextEncoder(const mvr::TMVRCodePage& code_page);

}  // namespace mvrdb
