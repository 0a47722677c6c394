// Reading and freeing BLOB values over arbitrary BLOB pages.
// Input: an 8-byte prefix, then pages of 512 bytes (at most 64), each laid
// out as a whole page: its 40-byte header (the type is forced to 11 unless
// the header's type byte is odd, so that wrong types are met too) and its
// data area.
//   0-3    reference PageNo (int32)     4-5    reference BlobID (int16)
//   6      compression algorithm (mod 4) of the field
//   7      flags: bit 0 free the value afterwards, bit 1 keep the raw copy in memory,
//          bit 2 decode the blocks on a pool of 8 threads
// Nothing may crash, hang or read outside a page; errors are fine.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/compression/block_decoder_pool.h"
#include "engine/core/field_manager.h"
#include "engine/core/page_header.h"
#include "engine/core/page_manager.h"
#include "engine/disk/disk_blob_manager.h"
#include "platform/exception.h"

namespace {

constexpr std::uint16_t kPageSize = 512;
constexpr std::size_t kMaxPages = 64;

class FuzzPageManager final : public mvr::TMVRPageManager {
 public:
  FuzzPageManager() : TMVRPageManager(8) { SetGeometry(kPageSize, mvr::page_header::kPageHeaderSize); }
  ~FuzzPageManager() override {
    try {
      Rollback(0);
    } catch (...) {
    }
  }
  void AllocatePage(mvr::TMVRPage& page) override {
    page.page_no = next_page_no++;
    page.AllocateBuffer();
  }
  void FreePage(std::int32_t page_no) override { medium.erase(page_no); }
  bool ReadPage(mvr::TMVRPage& page) override {
    auto it = medium.find(page.page_no);
    if (it == medium.end()) return false;
    if (!page.HasBuffer()) page.AllocateBuffer();
    std::memcpy(page.Header(), it->second.data(), kPageSize);
    return true;
  }
  void WritePage(mvr::TMVRPage& page) override {
    medium[page.page_no].assign(page.Header(), page.Header() + kPageSize);
  }

  std::map<std::int32_t, std::vector<std::uint8_t>> medium;
  std::int32_t next_page_no = 1000;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  FuzzPageManager pages;
  const std::size_t count = std::min((size - 8) / kPageSize, kMaxPages);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> page(data + 8 + i * kPageSize, data + 8 + (i + 1) * kPageSize);
    if ((page[mvr::page_header::kTypeOffset] & 1) == 0) mvr::page_header::SetType(page.data(), 11);
    pages.medium[static_cast<std::int32_t>(i + 1)] = std::move(page);
  }

  mvr::TMVRBaseFieldManager fields;
  fields.FieldDefs().AddField("ID", 7);
  mvr::TMVRFieldDef& blob = fields.FieldDefs().AddField("DATA", 31);
  blob.BlobCompressionAlgorithm = data[6] % 4;
  blob.BlobCompressionMode = 1;
  blob.BlobBlockSize = 256;
  fields.CalculateLayout();
  mvr::TMVRDiskBlobManager blobs(pages, fields);
  blobs.BlobPageIndex().CreateRoot(0);

  std::vector<std::uint8_t> record(static_cast<std::size_t>(fields.RecordBufferSize()));
  fields.InitRecordBuffer(record, false, nullptr);
  const mvr::TMVRBlobReference reference{mvr::LoadLE<std::int32_t>(data),
                                         mvr::LoadLE<std::int16_t>(data + 4)};
  reference.Store(record.data() + blob.MemoryOffset);
  mvr::TMVRBaseFieldManager::SetNull(record, 1, false);

  try {
    mvr::TMVRBlobStreamHolder stream = blobs.OpenBlobStream(0, record, 1, false, (data[7] & 2) != 0);
    static mvr::TMVRBlockDecoderPool pool(8);
    if ((data[7] & 4) != 0) stream.Blob->SetBlockExecutor(&pool);
    std::vector<std::uint8_t> buffer(4096);
    for (int guard = 0; guard < 10000 && stream.Blob->Read(buffer.data(), 4096) > 0; ++guard) {
    }
  } catch (const platform::Exception&) {
  }
  try {
    blobs.ReleaseRecordBuffer(record);
    if ((data[7] & 1) != 0) blobs.FreeBlob(0, reference);
  } catch (const platform::Exception&) {
  }
  return 0;
}
