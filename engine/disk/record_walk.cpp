/*
 * Drives the table's GetRecord through a single request and one reused buffer, hands each
 * delivered record to the callback, and then compares the number delivered with the table's own
 * count.
 */
#include "engine/disk/record_walk.h"

#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/disk/disk_table.h"

namespace mvr {
namespace {

constexpr std::int32_t kInvalidRecordIndex = 20292;

// Releases the BLOB state a delivered record holds, also when `visit` raises.
class DeliveredRecord {
 public:
  DeliveredRecord(TMVRDiskTable& table, std::span<std::uint8_t> record) : table_(table), record_(record) {}
  ~DeliveredRecord() { table_.ReleaseRecordBuffer(record_); }
  DeliveredRecord(const DeliveredRecord&) = delete;
  DeliveredRecord& operator=(const DeliveredRecord&) = delete;

 private:
  TMVRDiskTable& table_;
  std::span<std::uint8_t> record_;
};

}  // namespace

std::int64_t WalkRecords(TMVRDiskTable& table, std::int32_t session,
                         const std::function<void(std::span<std::uint8_t> record)>& visit) {
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  std::int64_t count = 0;
  for (table.GetRecord(session, request); request.Result == TMVRGetResult::kDelivered;
       table.GetRecord(session, request)) {
    // Destroyed at the end of each pass, so a record's BLOB state is released before the next
    // GetRecord reuses the buffer.
    DeliveredRecord delivered(table, record);
    ++count;
    visit(record);
  }
  const std::int64_t expected = table.GetRecordCountNatural();
  // Both tests are needed: a chain that reaches the end after 7 records of a table counting 8
  // reports kEof, and only the count shows the loss.
  if (request.Result != TMVRGetResult::kEof || count != expected) {
    throw EMVRException(kInvalidRecordIndex,
                        "Invalid table RecordPageIndex or MostUpdated. The walk ended after %d of %d records",
                        {count, expected});
  }
  return count;
}

}  // namespace mvr
