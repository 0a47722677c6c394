/*
 * Moves a table's definitions to and from a stream, and its running counters to and from a byte
 * buffer. Each load consumes items in exactly the order its save wrote them, so a change to one
 * side needs the same change on the other. The buffer reads share one offset passed by reference:
 * each read checks the bounds, decodes and moves the offset on, so consecutive calls walk the
 * data.
 */
#include "engine/core/metadata/table_metadata.h"

#include "engine/common/byte_order.h"
#include "engine/common/checked_math.h"
#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/metadata/stream_io.h"

namespace mvr {

void TMVRTableMetadata::LoadFromStream(platform::TStream& stream) {
  Fields.LoadFromStream(stream);
  Fields.CalculateLayout();
  Indexes.LoadFromStream(stream);
  Constraints.LoadFromStream(stream);
  RecordPageIndexRoot = metadata_io::Read<std::int32_t>(stream, project_errors::kReadPageIndexRoots);
  BlobPageIndexRoot = metadata_io::Read<std::int32_t>(stream, project_errors::kReadPageIndexRoots);
  metadata_io::RequireStreamEnd(stream);
}

void TMVRTableMetadata::SaveToStream(platform::TStream& stream) const {
  Fields.SaveToStream(stream);
  Indexes.SaveToStream(stream);
  Constraints.SaveToStream(stream);
  metadata_io::Write<std::int32_t>(stream, RecordPageIndexRoot, project_errors::kWritePageIndexRoots);
  metadata_io::Write<std::int32_t>(stream, BlobPageIndexRoot, project_errors::kWritePageIndexRoots);
}

void TMVRStateBuffer::Require(std::int32_t offset, std::int32_t width, const char* item) const {
  // The sum is formed in 64 bits because an offset near the int32 limit plus 8 would overflow and
  // pass the test. With size 12, an 8-byte read at offset 4 fits exactly; at offset 5 it raises.
  if (offset < 0 || std::int64_t{offset} + width > size_) {
    throw EMVRException(project_errors::kTableStateTruncated, "Table state ends inside %s (size %d)",
                        {item, size_});
  }
}

std::int32_t TMVRStateBuffer::ReadInt32(std::int32_t& offset, const char* item) const {
  Require(offset, 4, item);
  const auto value = LoadLE<std::int32_t>(data_ + offset);
  offset += 4;
  return value;
}

std::int64_t TMVRStateBuffer::ReadInt64(std::int32_t& offset, const char* item) const {
  Require(offset, 8, item);
  const auto value = LoadLE<std::int64_t>(data_ + offset);
  offset += 8;
  return value;
}

void TMVRStateBuffer::AppendInt32(std::vector<std::uint8_t>& out, std::int32_t value) {
  std::uint8_t bytes[4];
  StoreLE(bytes, value);
  out.insert(out.end(), bytes, bytes + 4);
}

void TMVRStateBuffer::AppendInt64(std::vector<std::uint8_t>& out, std::int64_t value) {
  std::uint8_t bytes[8];
  StoreLE(bytes, value);
  out.insert(out.end(), bytes, bytes + 8);
}

void TMVRTableState::Load(const std::uint8_t* data, std::int32_t size) {
  TMVRStateBuffer buffer(data, size);
  std::int32_t offset = 0;
  const std::int32_t count = buffer.ReadInt32(offset, "the counter count");
  // Bound the count by the buffer before sizing anything by it.
  if (count < 0 || std::int64_t{count} * 8 > size - offset) {
    // Only the counters are measured here; the two trailing int32 values are checked by their own
    // reads. With size 28, a count of 2 needs 16 of the 24 bytes left and loads fully, while 3
    // passes this test and then fails at the change counter.
    throw EMVRException(project_errors::kTableStateTruncated, "Table state ends inside %s (size %d)",
                        {"the autoincrement counters", size});
  }
  // The old counters are replaced here, so a later failure leaves this object partly loaded.
  AutoincCounters.assign(static_cast<std::size_t>(count), 0);
  for (auto& counter : AutoincCounters) counter = buffer.ReadInt64(offset, "the autoincrement counters");
  ChangeCount = buffer.ReadInt32(offset, "the change counter");
  RecordCount = buffer.ReadInt32(offset, "the record count");
}

std::vector<std::uint8_t> TMVRTableState::Save() const {
  std::vector<std::uint8_t> out;
  TMVRStateBuffer::AppendInt32(out, CheckedCast<std::int32_t>(AutoincCounters.size(), "counter count"));
  for (std::int64_t counter : AutoincCounters) TMVRStateBuffer::AppendInt64(out, counter);
  TMVRStateBuffer::AppendInt32(out, ChangeCount);
  TMVRStateBuffer::AppendInt32(out, RecordCount);
  return out;
}

}  // namespace mvr
