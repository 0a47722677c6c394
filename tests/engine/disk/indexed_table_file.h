// Test-only: a database file holding one table with record indexes. The
// engine does not write index trees yet, so the records go in on the write
// road (without indexes), each tree is built in the stored format from the
// records (IndexTreeBuilder), and the metadata is rewritten with the index
// definitions and their roots.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/btree/btree_page.h"
#include "engine/core/btree/page_manager_store.h"
#include "engine/core/index/locale_collation.h"
#include "engine/core/index/record_key_ref.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/core/page_types.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/internal_transacted_file.h"
#include "platform/memory_stream.h"
#include "tests/engine/core/index_tree_builder.h"

namespace mvr::testing {

struct IndexSpec {
  std::string name;
  std::vector<TMVRIndexColumn> columns;
  // Entries per page: small values make trees of several levels; 0 fills
  // each page as far as it holds.
  std::int32_t per_page = 3;
  // False: the definition only, without a tree (RootPageNo -1).
  bool build_tree = true;
  // The text order the tree is built in.
  std::string locale = "en-US";
  // Without a tree: the root page to store instead (damage on purpose).
  enum class Root { kNone, kRecordPageIndex, kRecordPage } root = Root::kNone;
  // The code page the tree's single-byte text is read in.
  std::string code_page = "ISO-8859-1";
};

// Adds table `table_name` of `fields` to a catalog open for writing; `fill`
// inserts the records; then the indexes are added. Object IDs of the
// indexes: 900, 901... Returns the page count of each index's tree (0
// without a tree).
inline std::vector<std::int32_t> AddIndexedTable(DatabaseCatalog& catalog, const std::string& table_name,
                                                 const TMVRFieldDefs& fields,
                                                 const std::function<void(TMVRDiskTable&)>& fill,
                                                 const std::vector<IndexSpec>& indexes) {
  auto table = TMVRDiskTable::Create(catalog, table_name, fields, TMVRConstraintDefs(), TMVRIndexDefs(), 0);
  fill(*table);

  std::vector<std::pair<TMVRRecordID, std::vector<std::uint8_t>>> records;
  std::vector<std::uint8_t> record = table->NewRecordBuffer();
  TMVRGetRecordRequest request;
  request.RecordBuffer = record;
  for (table->GetRecord(0, request); request.Result == TMVRGetResult::kDelivered;
       table->GetRecord(0, request)) {
    records.emplace_back(request.RecordID, record);
  }

  TMVRTableMetadata metadata;
  metadata.Fields.Assign(table->FieldDefs());
  metadata.Constraints.Assign(table->ConstraintDefs());
  metadata.RecordPageIndexRoot = table->RecordManager().RecordPageIndex().RootPageNo();
  metadata.BlobPageIndexRoot = table->BlobPageIndexRoot();
  TMVRPageManagerBTreeStore store(catalog.PageManager());
  std::vector<std::int32_t> tree_pages(indexes.size(), 0);
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    TMVRIndexDef& def = static_cast<TMVRIndexDef&>(metadata.Indexes.InternalAddCreated());
    def.SetName(indexes[i].name);
    def.SetObjectID(900 + static_cast<std::int32_t>(i));
    def.SetColumnCount(static_cast<std::int32_t>(indexes[i].columns.size()));
    for (std::size_t c = 0; c < indexes[i].columns.size(); ++c) {
      def.Columns(static_cast<std::int32_t>(c)) = indexes[i].columns[c];
    }
    if (!indexes[i].build_tree) {
      if (indexes[i].root == IndexSpec::Root::kRecordPageIndex) def.RootPageNo = metadata.RecordPageIndexRoot;
      if (indexes[i].root == IndexSpec::Root::kRecordPage && !records.empty()) {
        def.RootPageNo = records.front().first.PageNo;
      }
      continue;
    }
    // The order the engine reads with by default.
    TMVRRecordKeyRef key(def, &table->FieldManager(),
                         TMVRLocaleCollation::ForLocale(indexes[i].locale, indexes[i].code_page));
    struct Built {
      IndexEntry entry;
      std::vector<std::uint8_t> full;
    };
    std::vector<Built> built;
    for (const auto& [id, values] : records) {
      Built b{IndexEntry{std::vector<std::uint8_t>(static_cast<std::size_t>(key.KeySize())), id},
              std::vector<std::uint8_t>(static_cast<std::size_t>(key.FullKeySize()))};
      key.BuildKey(values, b.entry.key.data());
      key.BuildFullKey(values, b.full.data());
      built.push_back(b);
    }
    std::stable_sort(built.begin(), built.end(), [&](const Built& a, const Built& b) {
      const int order = key.CompareKeysShort(a.full.data(), b.full.data());
      if (order != 0) return order < 0;
      return std::make_pair(a.entry.id.PageNo, a.entry.id.Slot) <
             std::make_pair(b.entry.id.PageNo, b.entry.id.Slot);
    });
    std::vector<IndexEntry> entries;
    for (const Built& b : built) entries.push_back(b.entry);
    const std::int32_t room = store.PageDataSize() - TMVRBTreePage::kHeaderSize;
    const bool full = indexes[i].per_page == 0;
    const std::int32_t per_leaf =
        full ? room / (key.KeySize() + TMVRRecordKeyRef::kLeafDataSize) : indexes[i].per_page;
    const std::int32_t per_inner = full ? room / (key.KeySize() + 4) : indexes[i].per_page;
    IndexTreeBuilder builder(store, key.KeySize(), per_leaf, per_inner);
    def.RootPageNo = builder.Build(entries);
    tree_pages[i] = builder.PagesAdded();
  }
  platform::TMemoryStream stream;
  metadata.SaveToStream(stream);
  const std::vector<std::uint8_t> bytes = stream.Release();
  TMVRInternalDBTransactedAccessFile file(catalog.PageManager(), kPageTypeTableMetaData);
  file.Open(catalog.Tables().GetTableInfo(table_name).metadata_start_page_no);
  file.WriteFile(0, bytes.data(), 1, 1, static_cast<std::int32_t>(bytes.size()));
  catalog.PageManager().Commit(0);
  return tree_pages;
}

// A new plain file `path` holding that one table; the page counts of its
// index trees.
inline std::vector<std::int32_t> MakeIndexedTableFile(const std::string& path, const std::string& table_name,
                                                      const TMVRFieldDefs& fields,
                                                      const std::function<void(TMVRDiskTable&)>& fill,
                                                      const std::vector<IndexSpec>& indexes) {
  DatabaseCatalog::CreateDatabase(path, TMVRPassword());
  DatabaseCatalog catalog(path, TMVRPassword(), false);
  return AddIndexedTable(catalog, table_name, fields, fill, indexes);
}

}  // namespace mvr::testing
