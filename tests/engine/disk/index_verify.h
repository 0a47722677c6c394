// Test-only: checks that every record index of a disk table is exact, through
// the read API alone: the tree read in index order holds one entry per
// record, each entry carries its record's key, neighbours follow the
// engine's comparison (stored keys, full truncated prefixes that tie settled
// by the records; equal keys by record ID), and a cursor moving along
// the index meets the same records in the same order.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/disk/disk_table.h"

namespace mvr::testing {

inline std::pair<std::int32_t, std::uint16_t> IdPair(const TMVRRecordID& id) { return {id.PageNo, id.Slot}; }

// The record IDs of the table in natural order.
inline std::vector<TMVRRecordID> NaturalIds(TMVRDiskTable& table, std::int32_t session = 0) {
  std::vector<TMVRRecordID> ids;
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  for (table.GetRecord(session, request); request.Result == TMVRGetResult::kDelivered;
       table.GetRecord(session, request)) {
    ids.push_back(request.RecordID);
  }
  return ids;
}

inline std::vector<std::uint8_t> RecordAt(TMVRDiskTable& table, const TMVRRecordID& id,
                                          std::int32_t session = 0) {
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.Bof = false;
  request.GetMode = TMVRGetMode::kCurrent;
  request.RecordID = id;
  request.RecordBuffer = record;
  table.GetRecord(session, request);
  EXPECT_EQ(request.Result, TMVRGetResult::kDelivered);
  return record;
}

// Records met by a cursor moving forward along index `index_id`.
inline std::vector<TMVRRecordID> CursorWalk(TMVRDiskTable& table, std::int32_t index_id,
                                            std::int32_t session = 0) {
  std::vector<TMVRRecordID> ids;
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.IndexID = index_id;
  request.GetMode = TMVRGetMode::kNext;
  request.Bof = true;
  request.RecordBuffer = record;
  for (table.GetRecord(session, request); request.Result == TMVRGetResult::kDelivered;
       table.GetRecord(session, request)) {
    ids.push_back(request.RecordID);
  }
  return ids;
}

// The entries of one index in tree order; EXPECTs that it is exact.
inline std::vector<TMVRRecordID> VerifyIndex(TMVRDiskTable& table, const std::string& name,
                                             std::int32_t session = 0) {
  const std::int32_t position = table.IndexDefs().IndexOfName(name);
  EXPECT_GE(position, 0) << name;
  if (position < 0) return {};
  const std::int32_t index_id = table.IndexDefs().GetIndexDef(position).ObjectID();
  TMVRBTreeRecordIndex& index = table.IndexManager().GetIndex(index_id);
  const TMVRRecordKeyRef& key = index.RecordKey();
  std::vector<TMVRRecordID> entries;
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(key.KeySize()));
  std::vector<std::uint8_t> built(stored.size());
  std::uint8_t reference[TMVRRecordKeyRef::kLeafDataSize];
  std::vector<std::uint8_t> previous;
  TMVRKeyPath path;
  for (bool more = index.FirstEntry(session, path); more; more = index.NextEntry(session, path)) {
    index.ReadEntry(session, path, stored.data(), reference, 20068);
    const TMVRRecordID id = TMVRRecordID::Load(reference);
    std::vector<std::uint8_t> record = RecordAt(table, id, session);
    index.RecordKey().BuildKey(record, built.data());
    EXPECT_EQ(key.CompareKeys(stored.data(), built.data()), 0) << name << ": entry without its record's key";
    if (!previous.empty()) {
      // The engine's comparison: stored keys, a tie of full truncated
      // prefixes settled by the records.
      const TMVRRecordID previous_id = entries.back();
      const int order = key.CompareKeys(previous.data(), stored.data(), &id, &previous_id, session, true,
                                        &table.RecordManager());
      EXPECT_LE(order, 0) << name << ": keys out of order at entry " << entries.size();
      if (order == 0) {
        EXPECT_LT(IdPair(previous_id), IdPair(id)) << name << ": equal keys out of record ID order";
      }
    }
    previous = stored;
    entries.push_back(id);
  }
  std::vector<TMVRRecordID> natural = NaturalIds(table, session);
  std::set<std::pair<std::int32_t, std::uint16_t>> expected, met;
  for (const auto& id : natural) expected.insert(IdPair(id));
  for (const auto& id : entries) met.insert(IdPair(id));
  EXPECT_EQ(entries.size(), natural.size()) << name << ": one entry per record";
  EXPECT_EQ(met, expected) << name;
  const std::vector<TMVRRecordID> walked = CursorWalk(table, index_id, session);
  EXPECT_TRUE(std::equal(walked.begin(), walked.end(), entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a == b; }))
      << name << ": a cursor meets other records than the tree holds";
  return entries;
}

inline void VerifyAllIndexes(TMVRDiskTable& table, std::int32_t session = 0) {
  for (std::int32_t i = 0; i < table.IndexDefs().Count(); ++i) {
    VerifyIndex(table, table.IndexDefs().GetIndexDef(i).Name(), session);
  }
}

}  // namespace mvr::testing
