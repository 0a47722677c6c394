/*
 * Compares a stored record index with its table and passes what it finds to a sink. The caller
 * first hands in the table's records, whose keys are built and kept in memory; the run then
 * descends from the root, depth first and left to right, so leaf entries are met in index order.
 * Each entry is matched to its record and compared with the entry before it, and the edge keys
 * that children return are held against the separators in their parent. Shared flags note what
 * could not be read or compared and switch off the checks that would then give false findings.
 */
#include "engine/core/index/record_index_check.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/core/btree/btree_page.h"
#include "engine/core/btree/key_path.h"
#include "engine/core/index/record_key_ref.h"
#include "engine/types/data_types.h"

namespace mvr {
namespace {

namespace pe = project_errors;

// Bounds both the recursion in Visit and the size of `levels`, so a depth that passes Visit's test
// is a valid index into it.
constexpr std::int32_t kMaxDepth = TMVRKeyPath::kMaxDepth;
// What a move along an index without root raises.
constexpr std::int32_t kNoRoot = 20123;

bool IsNarrowText(std::uint8_t type) {
  using B = TMVRBaseDataType;
  const auto base = static_cast<B>(type);
  return base == B::kChar || base == B::kString || base == B::kBytes;
}

bool IsWideText(std::uint8_t type) { return IsWideStringBaseType(static_cast<TMVRBaseDataType>(type)); }

// Bytes of a text value before its terminator, at most `size`.
std::int32_t TextBytes(std::uint8_t type, const std::uint8_t* value, std::int32_t size) {
  // Wide text ends at two zero bytes on an even offset, so a single zero byte inside a character
  // does not end it: 41 00 42 00 00 00 gives 4.
  if (IsWideText(type)) {
    std::int32_t at = 0;
    while (at + 1 < size && (value[at] != 0 || value[at + 1] != 0)) at += 2;
    return at;
  }
  const void* zero = std::memchr(value, 0, static_cast<std::size_t>(size));
  return zero == nullptr ? size : static_cast<std::int32_t>(static_cast<const std::uint8_t*>(zero) - value);
}

// Packs an ID into one map key with the slot in the low 16 bits: page 3, slot 5 gives 3 * 65536 +
// 5 = 196613. The cast to uint32 keeps a negative page number from filling the upper bits with its
// sign.
std::uint64_t IdKey(const TMVRRecordID& id) {
  return (std::uint64_t{static_cast<std::uint32_t>(id.PageNo)} << 16) | id.Slot;
}

}  // namespace

struct TMVRRecordIndexCheck::Walk {
  struct Record {
    TMVRRecordID id;
    // Set by the first entry naming this record; a second entry then counts as extra, and a record
    // still unset after a complete walk has no entry.
    bool seen = false;
  };
  struct Entry {
    std::vector<std::uint8_t> key;
    TMVRRecordID id;
  };
  // The first and last leaf keys below a page, where they were read.
  struct Edges {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> last;
  };
  struct Child {
    std::int32_t page_no;
    std::vector<std::uint8_t> separator;
  };
  struct Level {
    std::int32_t page_no = -1;  // the last page met on the level
    std::int32_t right = -1;    // its RightPageNo
  };

  Walk(TMVRBTreePageStore& page_store, const TMVRIndexDef& definition, const TMVRBaseFieldManager& fields,
       TMVRBaseRecordManager& record_manager, const TMVRTextCollation& collation, FindingSink finding_sink,
       PageGate page_gate)
      : store(page_store),
        key(definition, &fields, collation),
        records(record_manager),
        sink(std::move(finding_sink)),
        gate(std::move(page_gate)),
        root(definition.RootPageNo) {}

  TMVRBTreePageStore& store;
  TMVRRecordKeyRef key;
  TMVRBaseRecordManager& records;
  FindingSink sink;
  PageGate gate;
  std::int32_t root;
  std::int32_t session = 0;

  std::vector<Record> table;
  // Runs parallel to `table`: the key of record i starts at i * KeySize, so with 20-byte keys
  // record 3 starts at byte 60. Both grow only in Add, which may move the bytes, so a pointer from
  // RecordKey does not outlive the next Add.
  std::vector<std::uint8_t> table_keys;  // KeySize bytes per record of `table`
  std::unordered_map<std::uint64_t, std::size_t> by_id;
  bool records_complete = true;

  std::unordered_set<std::int32_t> visited;
  std::vector<Level> levels = std::vector<Level>(kMaxDepth);
  bool walk_complete = true;  // no page left unread: levels and records can be compared whole
  bool links_sound = true;    // the first broken link is reported, not those it causes
  bool comparing = true;      // a comparison that fails (a type without order) ends the order checks
  std::int32_t leaf_depth = -1;
  std::int64_t entries = 0;
  Entry previous;
  bool has_previous = false;
  std::int64_t text_orders = 0;
  std::int64_t first_text_order_page = -1;

  // ----------------------------------------------------------- findings

  void Report(bool warning, std::int64_t page_no, std::int32_t code, std::string_view format,
              std::initializer_list<platform::FormatArg> args) {
    // The exception is built only to format the message and is never thrown, so the walk goes on
    // after a finding.
    sink({warning, page_no, code, EMVRException(code, format, args).what()});
  }
  void Damage(std::int64_t page_no, std::int32_t code, std::string_view format,
              std::initializer_list<platform::FormatArg> args) {
    Report(false, page_no, code, format, args);
  }
  // Turns a caught error into a finding; an exception that is not an EMVRException carries no
  // native code and is reported with 0.
  void Failed(std::int64_t page_no, const platform::Exception& error) {
    const auto* native = dynamic_cast<const EMVRException*>(&error);
    sink({false, page_no, native != nullptr ? native->NativeError() : 0, error.what()});
  }

  // ----------------------------------------------------------- records

  const std::uint8_t* RecordKey(std::size_t index) const {
    return table_keys.data() + index * static_cast<std::size_t>(key.KeySize());
  }

  void Add(const TMVRRecordID& id, std::span<const std::uint8_t> record) {
    const std::size_t at = table_keys.size();
    table_keys.resize(at + static_cast<std::size_t>(key.KeySize()));
    key.BuildKey(record, table_keys.data() + at);
    // The index is taken before the push below, so it names the row about to be added. Each ID
    // must come once: emplace keeps the first row of an ID, and a second row would never be marked
    // seen.
    by_id.emplace(IdKey(id), table.size());
    table.push_back({id, false});
  }

  // Reads the record again through the record manager to get its untruncated key. A record that is
  // not delivered or a read that fails gives false, not a finding; the caller then falls back to
  // the stored keys.
  bool FullKey(const TMVRRecordID& id, std::vector<std::uint8_t>& full) {
    try {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(key.RecordBufferSize()));
      TMVRGetRecordRequest request;
      request.GetMode = TMVRGetMode::kCurrent;
      request.RecordID = id;
      request.RecordBuffer = record;
      request.Bof = false;
      records.GetRecord(session, request);
      if (request.Result != TMVRGetResult::kDelivered) return false;
      full.assign(static_cast<std::size_t>(key.FullKeySize()), 0);
      key.BuildFullKey(record, full.data());
      return true;
    } catch (const platform::Exception&) {
      return false;
    }
  }

  // Whether the entry holds the record's key as the key comparison sees it:
  // every part equal (markers included). A writer leaves an entry in place
  // when an update changes the value but not its key (ABC for abc in a
  // case-insensitive column, 2 for 1 in a LOGICAL one, 0.0 for -0.0), so the
  // stored bytes may differ from those the record would give now.
  bool SameKey(const std::uint8_t* entry, const std::uint8_t* record) const {
    const auto parts = static_cast<std::int32_t>(key.KeyParts().size());
    for (std::int32_t i = 0; i < parts; ++i) {
      if (key.ComparePart(i, entry, record, false) != 0) return false;
    }
    return true;
  }

  // Records the entry against the table; false when the entry is not the
  // record's (it then takes no part in the order checks).
  bool MatchRecord(std::int32_t page_no, std::int32_t index, const Entry& entry) {
    // Without the full set of records a missing ID proves nothing, so each entry is accepted and
    // still takes part in the order checks.
    if (!records_complete) return true;
    const auto found = by_id.find(IdKey(entry.id));
    const std::int32_t slot = entry.id.Slot;
    if (found == by_id.end()) {
      Damage(page_no, pe::kIndexEntryExtra,
             "Entry %d of index page %d names record (%d, %d), which the table does not hold",
             {index, page_no, entry.id.PageNo, slot});
      return false;
    }
    Record& record = table[found->second];
    if (record.seen) {
      Damage(page_no, pe::kIndexEntryExtra, "Entry %d of index page %d is a second entry of record (%d, %d)",
             {index, page_no, entry.id.PageNo, slot});
      return false;
    }
    // Marked before the key is compared, so a record whose entry holds a wrong key is reported
    // once and not again as missing.
    record.seen = true;
    if (!SameKey(entry.key.data(), RecordKey(found->second))) {
      Damage(page_no, pe::kIndexEntryKeyWrong,
             "Entry %d of index page %d does not hold the key of record (%d, %d)",
             {index, page_no, entry.id.PageNo, slot});
      return false;
    }
    return true;
  }

  // ----------------------------------------------------------- order

  // Whether another text order could put `a` before `b` under the same
  // rules: a text part whose values differ comes at or before the first
  // other part that tells them apart.
  bool TextDecides(const std::uint8_t* a, const std::uint8_t* b, bool full) const {
    const auto& parts = key.KeyParts();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const TMVRRecordKeyPart& part = parts[i];
      const std::int32_t offset = full ? part.FullKeyOffset : part.KeyOffset;
      const std::uint8_t* x = a + offset;
      const std::uint8_t* y = b + offset;
      const bool text = IsNarrowText(part.BaseType) || IsWideText(part.BaseType);
      // Bytes are compared only when both marker bytes are 0; otherwise the part is left to
      // ComparePart below. The sizes leave out the marker byte and, for a stored key, the
      // truncated bytes.
      if (text && x[0] == 0 && y[0] == 0) {
        const std::int32_t size =
            full ? part.FullKeyPartSize - 1 : part.KeyPartSize - part.TruncatedBytes - 1;
        const std::int32_t bytes = TextBytes(part.BaseType, x + 1, size);
        if (bytes != TextBytes(part.BaseType, y + 1, size) ||
            std::memcmp(x + 1, y + 1, static_cast<std::size_t>(bytes)) != 0) {
          return true;
        }
        // Two stored prefixes that fill the part hide where the values differ.
        if (!full && part.TruncatedBytes > 0 && bytes == size) return true;
      }
      try {
        // A difference here that the text bytes did not explain settles the order whatever the
        // collation. With parts (number, name), (7, a) before (5, b) stops at the number and gives
        // false; (5, b) before (5, a) reaches the name and gives true.
        if (key.ComparePart(static_cast<std::int32_t>(i), a, b, full) != 0) return false;
      } catch (const platform::Exception&) {
        return false;
      }
    }
    return false;
  }

  bool EntriesTextDecide(const Entry& a, const Entry& b) {
    std::vector<std::uint8_t> full_a;
    std::vector<std::uint8_t> full_b;
    // Full keys are used only when both records can be read, since a full and a stored key have
    // different part offsets and cannot be mixed.
    if (FullKey(a.id, full_a) && FullKey(b.id, full_b))
      return TextDecides(full_a.data(), full_b.data(), true);
    return TextDecides(a.key.data(), b.key.data(), false);
  }

  void Disorder(std::int32_t page_no, std::int32_t index, bool text_only, std::string_view format) {
    // Text-only cases are counted and end up in one warning, because another collation can put a
    // great many pairs out of order; other cases are reported one by one.
    if (text_only) {
      if (text_orders++ == 0) first_text_order_page = page_no;
      return;
    }
    Damage(page_no, pe::kIndexKeysOutOfOrder, format, {page_no, index});
  }

  void CheckOrder(std::int32_t page_no, std::int32_t index, const Entry& current) {
    // `previous` lives in the walk, not in the page, so the first entry of a leaf is compared with
    // the last accepted entry of an earlier leaf.
    if (!has_previous || !comparing) return;
    int order = 0;
    try {
      order = key.CompareKeys(previous.key.data(), current.key.data(), &current.id, &previous.id, session,
                              true, &records);
    } catch (const platform::Exception& error) {
      Failed(page_no, error);
      comparing = false;
      return;
    }
    // Equal keys must ascend by record ID. A result of 0 after this step means the same ID twice
    // and counts as disorder too.
    if (order == 0) order = records.CompareRecordIDs(previous.id, current.id);
    if (order < 0) return;
    // The records are read again only for a pair already found out of order, so a sound index
    // costs no extra reads here.
    Disorder(page_no, index, EntriesTextDecide(previous, current),
             "Index keys do not ascend at page %d: entry %d is not above the entry before it");
  }

  // Inner entry `index` against the last key of the child before it and
  // the first key of its own child; a tie on a truncated prefix is no fault.
  void CheckSeparator(std::int32_t page_no, std::int32_t index, const std::vector<std::uint8_t>& separator,
                      const Edges& before, const Edges& own) {
    if (!comparing) return;
    const std::uint8_t* low = nullptr;
    const std::uint8_t* high = nullptr;
    try {
      // Requires last key before <= separator <= first key of its own child. With 10 and 12 around
      // it, separators 10, 11 and 12 pass, while 9 fails on the low side and 13 on the high side.
      if (!before.last.empty() && key.CompareKeys(before.last.data(), separator.data()) > 0) {
        low = before.last.data();
        high = separator.data();
      } else if (!own.first.empty() && key.CompareKeys(separator.data(), own.first.data()) > 0) {
        low = separator.data();
        high = own.first.data();
      }
    } catch (const platform::Exception& error) {
      Failed(page_no, error);
      comparing = false;
      return;
    }
    if (low == nullptr) return;
    Disorder(page_no, index, TextDecides(low, high, false),
             "Index keys do not ascend at page %d: entry %d does not separate its children");
  }

  // ----------------------------------------------------------- pages

  Edges Skip() {
    // One unread page is enough to stop the missing-record and neighbour-link reports, since its
    // entries and links are unknown. Order checks go on: keys must ascend across the gap as well.
    walk_complete = false;
    return {};
  }

  const char* ShapeProblem(const TMVRBTreePage& page, std::int32_t depth) {
    if (page.IsRoot() != (depth == 0)) {
      return depth == 0 ? "the root is not marked as root" : "root flag below the root";
    }
    if (depth > 0 && page.EntryCount() == 0) return "empty page below the root";
    if (!page.IsLeaf() && page.EntryCount() == 0) return "inner page without entries";
    // The first leaf met fixes the leaf depth. If that is 2, a later leaf at depth 1 or 3 is
    // refused, and so is an inner page at depth 2 or below. Inner pages met before the first leaf
    // pass, as nothing is fixed yet.
    const bool mixed =
        page.IsLeaf() ? leaf_depth >= 0 && depth != leaf_depth : leaf_depth >= 0 && depth >= leaf_depth;
    if (mixed) return "leaf and inner pages mixed on one level";
    if (page.IsLeaf()) leaf_depth = depth;
    return nullptr;
  }

  // Pages of one level come left to right: each one's LeftPageNo names the
  // page before it, whose RightPageNo names it.
  void CheckLinks(const TMVRBTreePage& page, std::int32_t depth) {
    Level& level = levels[static_cast<std::size_t>(depth)];
    const std::int32_t page_no = page.PageNo();
    // The first page met on a level must have no left neighbour (-1). After page 7 with right link
    // 9, the next page must be 9 and name 7 as its left.
    const bool linked = level.page_no < 0 ? page.LeftPageNo() == -1
                                          : page.LeftPageNo() == level.page_no && level.right == page_no;
    // After a skipped page the next one on its level would look wrongly linked, hence the test of
    // `walk_complete`.
    if (!linked && walk_complete && links_sound) {
      Damage(page_no, pe::kIndexPageMalformed, "Index page %d is malformed: %s",
             {page_no, "neighbour links"});
      links_sound = false;
    }
    level = {page_no, page.RightPageNo()};
  }

  void CheckLastLinks() {
    if (!walk_complete || !links_sound) return;
    for (const Level& level : levels) {
      // Only the last page of each used level is left in `levels`, and its right link must be -1.
      // Levels never reached still hold page -1 and are passed over.
      if (level.page_no < 0 || level.right == -1) continue;
      Damage(level.page_no, pe::kIndexPageMalformed, "Index page %d is malformed: %s",
             {level.page_no, "neighbour links"});
      return;
    }
  }

  Edges VisitLeaf(const TMVRBTreePage& page) {
    const std::int32_t count = page.EntryCount();
    const auto key_size = static_cast<std::size_t>(key.KeySize());
    for (std::int32_t i = 0; i < count; ++i) {
      ++entries;
      Entry current{std::vector<std::uint8_t>(page.Key(i), page.Key(i) + key_size),
                    TMVRRecordID::Load(page.Reference(i))};
      // A refused entry does not become `previous`, so its neighbours are compared with each
      // other. An entry that is merely out of order does: 1, 5, 2, 3 gives one finding, at 2.
      if (!MatchRecord(page.PageNo(), i, current)) continue;
      CheckOrder(page.PageNo(), i, current);
      previous = std::move(current);
      has_previous = true;
    }
    // Only an empty root leaf gets here, as ShapeProblem refuses empty pages below the root.
    if (count == 0) return {};
    return {std::vector<std::uint8_t>(page.Key(0), page.Key(0) + key_size),
            std::vector<std::uint8_t>(page.Key(count - 1), page.Key(count - 1) + key_size)};
  }

  // Reads one page: a leaf is checked at once; an inner page gives its
  // children, visited after the page is handed back.
  bool ReadPage(std::int32_t page_no, std::int32_t depth, std::vector<Child>& children, Edges& edges) {
    try {
      TMVRBTreePageRef ref(&store, store.GetPage(session, page_no));
      const TMVRBTreePage page(ref.Data(), page_no, store.PageDataSize(), key);
      // Validate and the shape test come before any entry is read; a malformed page raises into
      // the catch below and becomes a single finding.
      page.Validate();
      if (const char* problem = ShapeProblem(page, depth)) page.RaiseMalformed(problem);
      CheckLinks(page, depth);
      if (page.IsLeaf()) {
        edges = VisitLeaf(page);
        return true;
      }
      const auto key_size = static_cast<std::size_t>(key.KeySize());
      for (std::int32_t i = 0; i < page.EntryCount(); ++i) {
        children.push_back(
            {page.ChildPageNo(i), std::vector<std::uint8_t>(page.Key(i), page.Key(i) + key_size)});
      }
      return true;
    } catch (const platform::Exception& error) {
      // `children` may be partly filled at this point; Visit drops it when the result is false.
      Failed(page_no, error);
      return false;
    }
  }

  Edges Visit(std::int32_t page_no, std::int32_t depth) {
    if (depth >= kMaxDepth) {
      Damage(page_no, pe::kIndexTreeTooDeep, "Index tree deeper than %d levels at page %d",
             {kMaxDepth, page_no});
      return Skip();
    }
    // Recorded for the whole walk, not just the path down, so a page shared by two parents is
    // caught as well as a cycle.
    if (!visited.insert(page_no).second) {
      Damage(page_no, pe::kIndexPageRevisited, "Index page %d is linked twice", {page_no});
      return Skip();
    }
    // A page the gate refuses is skipped without a finding from here; with no gate set, each page
    // is read.
    if (gate && !gate(page_no)) return Skip();
    std::vector<Child> children;
    Edges edges;
    if (!ReadPage(page_no, depth, children, edges)) return Skip();
    Edges before;
    for (std::size_t i = 0; i < children.size(); ++i) {
      Edges own = Visit(children[i].page_no, depth + 1);
      // Entry 0 has no child before it, so its separator is not compared.
      if (i > 0) CheckSeparator(page_no, static_cast<std::int32_t>(i), children[i].separator, before, own);
      // If the first child was skipped, `first` stays empty rather than taking the second child's
      // key, which is not the lowest key below this page. `last` follows the same rule.
      if (i == 0) edges.first = own.first;
      if (i + 1 == children.size()) edges.last = own.last;
      before = std::move(own);
    }
    return edges;
  }

  void ReportMissing() {
    // Needs both sides whole: an unread page may hold the entry, and an incomplete table already
    // turned off the matching that sets `seen`.
    if (!walk_complete || !records_complete) return;
    for (const Record& record : table) {
      if (record.seen) continue;
      Damage(-1, pe::kIndexEntryMissing, "Record (%d, %d) has no entry in the index",
             {record.id.PageNo, std::int32_t{record.id.Slot}});
    }
  }

  void ReportTextOrder() {
    if (text_orders == 0) return;
    Report(true, first_text_order_page, pe::kIndexCollationDiffers,
           "Index keys from page %d on are in another text order than this collation gives (%d pairs of "
           "keys): the file was written with another collation; reading follows the stored order, searches "
           "may miss entries",
           {first_text_order_page, text_orders});
  }

  // Meant for one run per object: `visited`, the seen marks and the counters are not reset, so a
  // second run would report the root as linked twice. The three calls after Visit rely on the
  // state it leaves.
  void Run(std::int32_t run_session) {
    session = run_session;
    if (root < 0) {
      Damage(-1, kNoRoot, "Invalid page number: the index has no root page (RootPageNo %d)", {root});
      return;
    }
    Visit(root, 0);
    CheckLastLinks();
    ReportMissing();
    ReportTextOrder();
  }
};

TMVRRecordIndexCheck::TMVRRecordIndexCheck(TMVRBTreePageStore& store, const TMVRIndexDef& definition,
                                           const TMVRBaseFieldManager& fields, TMVRBaseRecordManager& records,
                                           const TMVRTextCollation& collation, FindingSink sink,
                                           PageGate gate)
    : walk_(std::make_unique<Walk>(store, definition, fields, records, collation, std::move(sink),
                                   std::move(gate))) {}

// Defined here, where Walk is a complete type, as the unique_ptr needs that to delete it.
TMVRRecordIndexCheck::~TMVRRecordIndexCheck() = default;

// Must be called for the table's records before Run; an entry whose record was not added is
// reported as extra unless the records are declared incomplete.
void TMVRRecordIndexCheck::AddRecord(const TMVRRecordID& id, std::span<const std::uint8_t> record) {
  walk_->Add(id, record);
}

// Also to be called before Run, since matching reads the flag at each entry. Page, link and order
// checks stay on.
void TMVRRecordIndexCheck::SetRecordsIncomplete() { walk_->records_complete = false; }

void TMVRRecordIndexCheck::Run(std::int32_t session) { walk_->Run(session); }

// Counts each leaf entry read, including those refused by the record match; after skipped pages it
// is lower than the index's real count.
std::int64_t TMVRRecordIndexCheck::EntryCount() const { return walk_->entries; }

}  // namespace mvr
