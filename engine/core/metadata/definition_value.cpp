/*
 * Keeps a typed value as raw bytes and moves it to and from a stream as type, null flag, size and
 * data. A null value ends after its flag, so reader and writer must both stop there.
 */
#include "engine/core/metadata/definition_value.h"

#include <algorithm>
#include <cstring>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/stream_io.h"

namespace mvr {

void TMVRDefinitionValue::Clear(std::uint8_t data_type) {
  data_type_ = data_type;
  null_flag_ = kNull;
  data_.clear();
}

void TMVRDefinitionValue::SetRaw(std::uint8_t data_type, const void* bytes, std::int32_t size) {
  data_type_ = data_type;
  const auto* begin = static_cast<const std::uint8_t*>(bytes);
  data_.assign(begin, begin + size);
  // Zero bytes make the value null, though its type is kept. `size` must not be negative.
  null_flag_ = data_.empty() ? kNull : 0;
}

void TMVRDefinitionValue::ReadFromStream(platform::TStream& stream) {
  Clear();
  data_type_ = metadata_io::Read<std::uint8_t>(stream, 10183);
  null_flag_ = metadata_io::Read<std::uint8_t>(stream, 10184);
  if (null_flag_ != 0) return;
  const std::int32_t size = metadata_io::ReadCount(stream, 10185, "negative value size");
  // Never allocate more than the stream still holds: a value that runs past
  // the end fails like any short read, with the data item's code.
  const std::int64_t position = stream.Position();
  const std::int64_t remaining = std::max<std::int64_t>(0, stream.Size() - position);
  // With 10 bytes left and a size of 100, the 10 are read only to report the true count in the
  // error, then dropped; the reported position is the one before that read.
  if (size > remaining) {
    data_.resize(static_cast<std::size_t>(remaining));
    const std::int32_t got =
        remaining > 0 ? stream.Read(data_.data(), static_cast<std::int32_t>(remaining)) : 0;
    data_.clear();
    throw EMVRException(
        10186, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
        {position, stream.Size(), size, got});
  }
  data_.resize(static_cast<std::size_t>(size));
  metadata_io::ReadExact(stream, data_.data(), size, 10186);
}

void TMVRDefinitionValue::WriteToStream(platform::TStream& stream) const {
  metadata_io::Write<std::uint8_t>(stream, data_type_, 10179);
  // Writes a present but empty value as null, and turns any other non-zero flag into 255: a flag
  // read as 1 is saved as 255.
  const std::uint8_t null_flag = IsNull() ? kNull : 0;
  metadata_io::Write<std::uint8_t>(stream, null_flag, 10180);
  if (null_flag != 0) return;
  metadata_io::Write<std::int32_t>(stream, static_cast<std::int32_t>(data_.size()), 10181);
  metadata_io::WriteExact(stream, data_.data(), static_cast<std::int32_t>(data_.size()), 10182);
}

}  // namespace mvr
