#include "tools/mvrdb/text_encoder.h"

namespace mvrdb {

mvr::TMVRNarrowTextEncoder MakeTextEncoder(const mvr::TMVRCodePage& code_page) {
  return mvr::CodePageEncoder(code_page);
}

}  // namespace mvrdb
