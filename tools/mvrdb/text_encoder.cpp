#include "tools/mvrdb/text_encoder.h"

#include "engine/core/code_page.h"
#include "engine/core/filter/filter_syntax_error.h"

namespace mvrdb {

mvr::TMVRNarrowTextEncoder MakeTextEncoder(const mvr::TMVRCodePage& code_page) {
  return [page = &code_page](std::string_view utf8, std::int32_t position) {
    std::optional<std::string> stored = page->Encode(utf8);
    if (!stored) throw mvr::EMVRFilterSyntaxError(position, "text has a character the encoding cannot hold");
    return std::move(*stored);
  };
}

}  // namespace mvrdb
