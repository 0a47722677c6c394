// The table metadata stream (field, index and constraint definitions, the
// two page-index roots) and the table state buffer, read from raw bytes.
// Stored metadata is compressed, so mutated database files rarely reach
// these parsers; here they get the bytes directly.
// Oracle: a stream that loads saves to bytes that load again and save to the
// same bytes; a stream that does not load raises an engine error.
// Input: byte 0 bit 0 picks the state buffer instead of the metadata stream;
// the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/compression/memory_stream.h"
#include "engine/core/metadata/table_metadata.h"
#include "platform/exception.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameBytes(mvr::TMVRMemoryStream& a, mvr::TMVRMemoryStream& b) {
  return a.Size() == b.Size() &&
         (a.Size() == 0 || std::memcmp(a.Memory(), b.Memory(), static_cast<std::size_t>(a.Size())) == 0);
}

void MetadataRoundTrip(const std::uint8_t* data, std::size_t size) {
  mvr::TMVRMemoryStream input;
  if (size > 0) input.Write(data, static_cast<std::int32_t>(size));
  input.SetPosition(0);
  mvr::TMVRTableMetadata metadata;
  try {
    metadata.LoadFromStream(input);
  } catch (const platform::Exception&) {
    return;
  }
  mvr::TMVRMemoryStream saved;
  metadata.SaveToStream(saved);
  saved.SetPosition(0);
  mvr::TMVRTableMetadata again;
  again.LoadFromStream(saved);
  mvr::TMVRMemoryStream saved_again;
  again.SaveToStream(saved_again);
  Check(SameBytes(saved, saved_again));
  Check(again.RecordPageIndexRoot == metadata.RecordPageIndexRoot);
  Check(again.BlobPageIndexRoot == metadata.BlobPageIndexRoot);
  Check(again.Fields.Count() == metadata.Fields.Count());
}

void StateRoundTrip(const std::uint8_t* data, std::size_t size) {
  mvr::TMVRTableState state;
  try {
    state.Load(data, static_cast<std::int32_t>(size));
  } catch (const platform::Exception&) {
    return;
  }
  const auto saved = state.Save();
  mvr::TMVRTableState again;
  again.Load(saved.data(), static_cast<std::int32_t>(saved.size()));
  Check(again.Save() == saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  if ((data[0] & 1) != 0) {
    StateRoundTrip(data + 1, size - 1);
  } else {
    MetadataRoundTrip(data + 1, size - 1);
  }
  return 0;
}
