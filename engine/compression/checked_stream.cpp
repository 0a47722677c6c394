/*
 * Wraps stream reads, writes and seeks so that an incomplete one raises the caller's code with the
 * position held before the attempt.
 */
#include "engine/compression/checked_stream.h"

#include "engine/common/mvr_exception.h"

namespace mvr {

void WriteChecked(const void* buffer, std::int32_t count, platform::TStream& stream,
                  std::int32_t native_code) {
  const std::int64_t position = stream.Position();
  // A zero count passes without touching the stream; a negative one transfers nothing, differs
  // from 0 and raises.
  const std::int32_t written = count > 0 ? stream.Write(buffer, count) : 0;
  if (written != count) {
    throw EMVRException(native_code,
                        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, "
                        "Bytes Write = %d",
                        {position, stream.Size(), count, written});
  }
}

void ReadChecked(void* buffer, std::int32_t count, platform::TStream& stream, std::int32_t native_code) {
  const std::int64_t position = stream.Position();
  const std::int32_t read = count > 0 ? stream.Read(buffer, count) : 0;
  // Asking for 20 bytes and getting 12 raises, with those 12 already in the buffer.
  if (read != count) {
    throw EMVRException(native_code,
                        "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, "
                        "Bytes Read = %d",
                        {position, stream.Size(), count, read});
  }
}

void SeekChecked(platform::TStream& stream, std::int32_t native_code, std::int64_t position) {
  // Taken before the seek, which may move the stream even when it misses the target.
  const std::int64_t old_position = stream.Position();
  if (stream.Seek(position, platform::TSeekOrigin::soBeginning) != position) {
    throw EMVRException(native_code, "Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, old_position, stream.Size()});
  }
}

}  // namespace mvr
