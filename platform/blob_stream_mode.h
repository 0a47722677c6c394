// The platform's BLOB stream modes, as a dataset's CreateBlobStream takes them.
#pragma once

#include <cstdint>

namespace platform {

enum class TBlobStreamMode : std::uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

}  // namespace platform
