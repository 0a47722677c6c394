// TMVRBlobValueWriter: a new value of a BLOB field, written block by block.
// The bytes given are gathered into blocks of the field's block size; each
// full block goes through the compressed BLOB stream's write side (one
// compressed record per block) into a TMVRBlobPageWriter, which puts the
// stored bytes into BLOB pages as they come. Neither the value nor its
// stored bytes are ever held whole: memory stays at one block, its
// compressed form and a few pages.
//
// The stored layout is the one the value would get written whole. A large
// value's pages are in the file (as uncommitted pages of the session) once
// Finish returns; the record that is to name it must be posted in the same
// session before it commits anything else, or the session rolls back.
// One owner, not synchronised (the table lock applies).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/compression/compressed_blob_stream.h"
#include "engine/disk/blob_page_writer.h"
#include "engine/disk/small_blob_page.h"

namespace mvr {

class TMVRBlobValueWriter {
 public:
  // Errors of the descriptor as the compressed stream raises them (30930).
  TMVRBlobValueWriter(TMVRPageManager& page_manager, std::int32_t session,
                      const TMVRBLOBStreamDescriptor& descriptor);
  TMVRBlobValueWriter(const TMVRBlobValueWriter&) = delete;
  TMVRBlobValueWriter& operator=(const TMVRBlobValueWriter&) = delete;

  // Appends `size` bytes to the value; raises what compressing a block and
  // writing its pages raise.
  void Write(const std::uint8_t* data, std::size_t size);
  // The bytes given so far.
  std::int64_t Size() const noexcept { return given_; }
  std::int32_t BlockSize() const noexcept { return block_size_; }
  // Ends the value: its last block is written and the cache entry to store
  // returned (a short value's stored bytes, or a large value's reference).
  TMVRBlobCacheEntry Finish();

 private:
  void WriteBlock(const std::uint8_t* data, std::int32_t size);

  TMVRBlobPageWriter pages_;
  std::unique_ptr<TMVRCompressedBLOBStream> blob_;
  std::int32_t block_size_;
  std::vector<std::uint8_t> block_;
  std::int64_t given_ = 0;
};

}  // namespace mvr
