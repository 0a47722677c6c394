// Checked stream operations used by every serialiser of the engine. Each caller
// passes its own native code, so one code identifies one field of one format.
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace mvr {

// Writes `count` bytes; fewer written raises `native_code` with "Cannot write to
// stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d".
void WriteChecked(const void* buffer, std::int32_t count, platform::TStream& stream,
                  std::int32_t native_code);
// Reads `count` bytes; fewer read raises `native_code` with "Cannot read from
// stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d".
void ReadChecked(void* buffer, std::int32_t count, platform::TStream& stream, std::int32_t native_code);
// Sets the position; not arriving raises `native_code` with "Cannot set stream
// position to %d. Position = %d, Size = %d".
void SeekChecked(platform::TStream& stream, std::int32_t native_code, std::int64_t position);

}  // namespace mvr
