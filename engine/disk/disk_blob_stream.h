// TMVRDiskBlobStream: the compressed BLOB stream a disk table hands out for
// one BLOB field, owning the raw stream under it. The raw stream is a
// temporary stream holding a private copy of the stored bytes, so the value
// read stays valid whatever happens to the BLOB manager's cache afterwards.
//
// Owned by its caller; one thread at a time.
#pragma once

#include <memory>
#include <utility>

#include "engine/compression/compressed_blob_stream.h"
#include "engine/compression/temporary_stream.h"

namespace mvr {

namespace disk_blob_stream_detail {
// Holds the raw stream; a base listed first, so it is built before and
// destroyed after the compressed stream that reads it.
struct RawStreamHolder {
  std::unique_ptr<TMVRTemporaryStream> raw;
};
}  // namespace disk_blob_stream_detail

class TMVRDiskBlobStream : private disk_blob_stream_detail::RawStreamHolder, public TMVRCompressedBLOBStream {
 public:
  // Takes `raw`, which must already hold the stored bytes, and opens the
  // value over it; raises what TMVRCompressedBLOBStream's constructor raises
  // (the raw stream is freed then).
  TMVRDiskBlobStream(std::unique_ptr<TMVRTemporaryStream> raw, const TMVRBLOBStreamDescriptor& descriptor,
                     bool is_new)
      : RawStreamHolder{std::move(raw)}, TMVRCompressedBLOBStream(*this->raw, descriptor, is_new, false) {}

  TMVRTemporaryStream& RawStream() { return *raw; }
};

}  // namespace mvr
