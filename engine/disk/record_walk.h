// WalkRecords: every record of a disk table in natural order, for the code
// that must see all of them (a table copy, a check). A walk that ends for any
// reason other than the end of the table, or delivers another number of
// records than the table holds, is damage and raises 20292; the storage's
// own errors pass through.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace mvr {

class TMVRDiskTable;

// Calls `visit` with each record (in a buffer of the table's; valid during
// the call) and returns the number of records.
std::int64_t WalkRecords(TMVRDiskTable& table, std::int32_t session,
                         const std::function<void(std::span<std::uint8_t> record)>& visit);

}  // namespace mvr
