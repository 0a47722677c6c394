// Byte-level helpers for stream format tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/compression/memory_stream.h"

namespace mvr::testing {

using Bytes = std::vector<std::uint8_t>;

// Runs the saver on an empty stream and returns a copy of what it wrote, which stays valid after
// the stream is gone.
template <typename Saver>
Bytes SavedBytes(Saver&& save) {
  TMVRMemoryStream stream;
  save(stream);
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Holds just the first length bytes, so a test can cut stored data short. The length must not
// exceed bytes.size().
inline std::unique_ptr<TMVRMemoryStream> StreamOf(const Bytes& bytes, std::size_t length) {
  auto stream = std::make_unique<TMVRMemoryStream>();
  if (length > 0) stream->Write(bytes.data(), static_cast<std::int32_t>(length));
  // Writing leaves the position behind the data, and reading has to start at the front.
  stream->SetPosition(0);
  return stream;
}

inline std::unique_ptr<TMVRMemoryStream> StreamOf(const Bytes& bytes) {
  return StreamOf(bytes, bytes.size());
}

}  // namespace mvr::testing
