// TMVRRecordIndexCheck: verification of one stored record index against the
// records of its table. The tree is walked once, depth first and left to
// right, and must satisfy:
// - every page is reached once (a page met again, a cycle included, is not
//   entered again), is a tree page of the index's key size, carries the
//   root flag only at the top, is not empty below the root, and leaves lie
//   on one level no deeper than 32;
// - the pages of every level are linked left to right and back, with -1 at
//   both ends;
// - each inner entry but the first separates its children: it is neither
//   below the last key of the child before it nor above the first key of
//   its own child (compared as inner-node searches compare, no record read);
// - leaf entries ascend in index order as leaf searches compare them:
//   truncated ties resolved by reading both records, equal keys ordered by
//   record ID;
// - every record has exactly one entry, holding the key that the record
//   gives (TMVRRecordKeyRef::BuildKey; bytes past a text terminator or a
//   NULL marker do not count), and no entry names a record the table does
//   not hold.
// An order that the same rules give with another text collation (the two
// keys differ on a text part at or before the part that decides) is a
// collation difference: one warning for the index, not damage. Everything
// else is damage with its native code.
//
// Findings go to a sink as they are found; Run raises nothing of its own
// (errors of pages and records become findings). Every page is handed back
// before a call returns. The store, field manager, record manager and collation must
// outlive the check. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "engine/core/btree/btree_page_store.h"
#include "engine/core/index/text_collation.h"
#include "engine/core/metadata/index_def.h"
#include "engine/core/record_manager.h"

namespace mvr {

class TMVRBaseFieldManager;

struct TMVRIndexCheckFinding {
  bool warning = false;
  std::int64_t page_no = -1;  // -1 when no single page is concerned
  std::int32_t code = 0;      // native error code
  std::string text;           // the message, ending in " - Native error: NNNNN"
};

class TMVRRecordIndexCheck {
 public:
  using FindingSink = std::function<void(TMVRIndexCheckFinding finding)>;
  // Asked once for every page the walk reaches, before it is read; false
  // leaves the page unread (the gate has reported why).
  using PageGate = std::function<bool(std::int32_t page_no)>;

  // Builds the key definition: its errors (20043, 20044, 20045, 20295,
  // kMetadataMalformed) pass.
  TMVRRecordIndexCheck(TMVRBTreePageStore& store, const TMVRIndexDef& definition,
                       const TMVRBaseFieldManager& fields, TMVRBaseRecordManager& records,
                       const TMVRTextCollation& collation, FindingSink sink, PageGate gate = {});
  ~TMVRRecordIndexCheck();
  TMVRRecordIndexCheck(const TMVRRecordIndexCheck&) = delete;
  TMVRRecordIndexCheck& operator=(const TMVRRecordIndexCheck&) = delete;

  // One record of the table, with its values; every record is given before
  // Run. Keeps its ID and stored key (KeySize bytes), not the buffer. A
  // buffer shorter than the table's record raises kRecordBufferTooSmall.
  void AddRecord(const TMVRRecordID& id, std::span<const std::uint8_t> record);
  // Not every record could be read: entries are then not matched against
  // the records (order and shape are still checked).
  void SetRecordsIncomplete();

  // Walks the tree in `session` and reports. Once per check.
  void Run(std::int32_t session);
  // Leaf entries met by Run.
  std::int64_t EntryCount() const;

 private:
  struct Walk;
  std::unique_ptr<Walk> walk_;
};

}  // namespace mvr
