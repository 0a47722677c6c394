// Writes the seed databases of the database fuzz targets through the write
// road: plain and encrypted files, tables with several field types, records
// across several pages, shared-page and large BLOB values, and BLOB values
// compressed with each algorithm. Small pages keep every file a few KB.
//
// The indexed_* files hold a table with record indexes.
//
// Also writes seeds of the metadata stream target: the definitions of the
// same tables with an index and constraints, and a table state.
//
// Usage: make_corpus CORPUS_DIR   (scripts/make_fuzz_corpus.sh runs it)
// Writes CORPUS_DIR/databases/*.mvr, CORPUS_DIR/metadata_stream_fuzz/* and
// the PPM (and BZIP block size 1) seeds of CORPUS_DIR/compressed_blob_stream_fuzz/.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/byte_order.h"
#include "engine/compression/compressed_blob_stream.h"
#include "engine/compression/memory_stream.h"
#include "engine/core/metadata/table_metadata.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "fuzz/support/fuzz_files.h"
#include "platform/exception.h"

namespace {

struct BlobSetting {
  std::uint8_t algorithm;
  std::uint8_t mode;
  std::int32_t block_size;
};

struct Seed {
  const char* name;
  int cipher;  // -1: plain
  std::uint16_t page_size;
  BlobSetting blob;
  int records;
  int tables;
  bool indexed = false;  // the first table with record indexes
};

// Text that compresses, with a few changing bytes so values differ.
std::vector<std::uint8_t> BlobValue(int record, std::size_t size) {
  static const char kWords[] = "the quick brown fox jumps over the lazy dog ";
  std::vector<std::uint8_t> value(size);
  for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(kWords[(i + record) % 44]);
  if (size > 0) value[0] = static_cast<std::uint8_t>(record);
  return value;
}

void AddItemFields(mvr::TMVRFieldDefs& fields, const BlobSetting& blob) {
  fields.AddField("Id", 12);
  fields.AddField("Name", 2, 12);
  fields.AddField("Count", 7);
  fields.AddField("Big", 8);
  fields.AddField("Price", 21);
  fields.AddField("Ext", 22);
  fields.AddField("Wide", 4, 4);
  fields.AddField("When", 27);
  auto& data = fields.AddField("Data", 31);
  data.BlobCompressionAlgorithm = blob.algorithm;
  data.BlobCompressionMode = blob.mode;
  data.BlobBlockSize = blob.block_size;
  fields.AddField("Memo", 33);
}

void StoreBlob(mvr::TMVRDiskTable& table, std::span<std::uint8_t> record, std::int32_t field,
               const std::vector<std::uint8_t>& value) {
  auto writer = table.OpenBlobStream(0, record, field, true);
  writer.Blob->WriteBuffer(value.data(), static_cast<std::int32_t>(value.size()));
  table.BlobManager()->StoreBlobValue(record, field, writer);
}

// Records 0, 7, 14 ... hold a BLOB larger than a page; most others a small
// one that shares a page; every third has none. Every fifth is deleted.
void FillTable(mvr::TMVRDiskTable& table, int records, std::uint16_t page_size) {
  const auto& defs = table.FieldDefs();
  for (int i = 0; i < records; ++i) {
    auto record = table.NewRecordBuffer();
    char name[13] = "item";
    name[4] = static_cast<char>('a' + i % 26);
    const std::int32_t count = i * 3 - 7;
    const std::int64_t big = std::int64_t{i} << 40;
    const double price = i * 1.25;
    mvr::TMVRBaseFieldManager::WriteRecordField(1, defs, name, record);
    mvr::TMVRBaseFieldManager::WriteRecordField(2, defs, &count, record);
    if (i % 2 == 0) mvr::TMVRBaseFieldManager::WriteRecordField(3, defs, &big, record);
    mvr::TMVRBaseFieldManager::WriteRecordField(4, defs, &price, record);
    if (i % 4 == 1) mvr::TMVRBaseFieldManager::WriteRecordField(5, defs, &price, record);
    if (i % 3 != 1) {
      const std::size_t size = i % 7 == 0 ? page_size * 2u + 37u * i : 20u + 9u * i;
      StoreBlob(table, record, 8, BlobValue(i, size));
    }
    if (i % 4 == 2) StoreBlob(table, record, 9, BlobValue(i + 1, 60));
    auto id = table.InsertRecord(0, record);
    table.ReleaseRecordBuffer(record);
    if (i % 5 == 3) table.DeleteRecord(0, id);
  }
}

void AddIndex(mvr::TMVRIndexDefs& indexes, const char* name, bool unique,
              const std::vector<mvr::TMVRIndexColumn>& columns) {
  mvr::TMVRIndexDef& def = indexes.InternalAddCreated();
  def.SetName(name);
  def.Unique = unique;
  def.SetColumnCount(static_cast<std::int32_t>(columns.size()));
  for (std::size_t i = 0; i < columns.size(); ++i) def.Columns(static_cast<std::int32_t>(i)) = columns[i];
}

// A text index without regard to case, a unique descending one and a
// composite one over a column with NULLs; the engine keeps them as records
// go in.
void AddItemIndexes(mvr::TMVRIndexDefs& indexes) {
  AddIndex(indexes, "ByName", false, {{"Name", false, true}});
  AddIndex(indexes, "ByCount", true, {{"Count", true, false}});
  AddIndex(indexes, "ByBigId", false, {{"Big", false, false}, {"Id", true, false}});
}

void WriteSeed(const std::string& dir, const Seed& seed) {
  const std::string path = dir + "/" + seed.name + ".mvr";
  const mvr::TMVRPassword password =
      seed.cipher < 0 ? mvr::TMVRPassword{}
                      : mvr::TMVRPassword{mvr_fuzz::kSeedPassword, static_cast<std::uint8_t>(seed.cipher)};
  mvr::DatabaseCatalog::CreateDatabase(path, password, {seed.page_size, 4, 4});
  mvr::DatabaseCatalog catalog(path, password, false);
  for (int t = 0; t < seed.tables; ++t) {
    mvr::TMVRFieldDefs fields;
    AddItemFields(fields, seed.blob);
    mvr::TMVRIndexDefs indexes;
    if (seed.indexed && t == 0) AddItemIndexes(indexes);
    auto table = mvr::TMVRDiskTable::Create(catalog, t == 0 ? "items" : "more" + std::to_string(t), fields,
                                            mvr::TMVRConstraintDefs(), indexes, 0);
    FillTable(*table, t == 0 ? seed.records : 3, seed.page_size);
  }
}

// Metadata stream seeds carry the target's selector byte first: 0 metadata, 1 state.
void WriteSelected(const std::string& path, std::uint8_t selector, const std::uint8_t* data,
                   std::size_t size) {
  std::vector<std::uint8_t> bytes{selector};
  bytes.insert(bytes.end(), data, data + size);
  mvr_fuzz::WriteFileBytes(path, bytes.data(), bytes.size());
}

void WriteMetadataSeeds(const std::string& dir) {
  for (std::uint8_t algorithm = 0; algorithm <= 3; ++algorithm) {
    mvr::TMVRTableMetadata metadata;
    AddItemFields(metadata.Fields, {algorithm, 1, 512});
    metadata.Fields.Field(1).DefaultValue.SetAsString("none");
    metadata.Fields.Field(2).DefaultValue.SetAsInteger(5);
    if (algorithm > 0) {
      mvr::TMVRIndexDef& index = metadata.Indexes.InternalAddCreated();
      index.SetName("ByName");
      index.SetColumnCount(2);
      index.Columns(0).FieldName = "Name";
      index.Columns(1).FieldName = "Count";
      index.Columns(1).Descending = true;
      index.Unique = algorithm == 2;
      metadata.Constraints.AddNotNull().Object.Name = "Name";
      metadata.Constraints.AddUnique().KeyFields = {{"Id", 1}};
      metadata.Constraints.AddCheck().MinValue.SetAsInteger(0);
    }
    metadata.RecordPageIndexRoot = 7;
    metadata.BlobPageIndexRoot = algorithm == 0 ? -1 : 9;
    mvr::TMVRMemoryStream stream;
    metadata.SaveToStream(stream);
    WriteSelected(dir + "/metadata_" + std::to_string(algorithm), 0, stream.Memory(),
                  static_cast<std::size_t>(stream.Size()));
  }
  mvr::TMVRTableState state;
  state.AutoincCounters = {0, 41, 0};
  state.ChangeCount = 12;
  state.RecordCount = 40;
  const auto bytes = state.Save();
  WriteSelected(dir + "/state", 1, bytes.data(), bytes.size());
}

// Compressed BLOB stream seeds: the target's 16-byte prefix (algorithm,
// mode, block size, block count, flags, read piece, no seeks), then a raw
// stream written by the stream itself.
void WriteBlobStreamSeed(const std::string& path, std::uint8_t algorithm, std::uint8_t mode,
                         std::uint16_t block_size, std::size_t value_size, std::uint8_t flags) {
  mvr::TMVRMemoryStream raw;
  mvr::TMVRBLOBStreamDescriptor descriptor;
  descriptor.CompAlg = algorithm;
  descriptor.CompMode = mode;
  descriptor.BlockSize = block_size;
  {
    mvr::TMVRCompressedBLOBStream stream(raw, descriptor, true, false);
    const auto value = BlobValue(3, value_size);
    stream.Write(value.data(), static_cast<std::int32_t>(value.size()));
  }
  std::vector<std::uint8_t> bytes(16, 0);
  bytes[0] = algorithm;
  bytes[1] = mode;
  mvr::StoreLE(bytes.data() + 2, static_cast<std::uint16_t>(block_size - 1));
  bytes[4] = static_cast<std::uint8_t>((value_size + block_size - 1) / block_size);
  bytes[5] = flags;
  mvr::StoreLE(bytes.data() + 6, std::uint16_t{999});
  bytes.insert(bytes.end(), raw.Memory(), raw.Memory() + raw.Size());
  mvr_fuzz::WriteFileBytes(path, bytes.data(), bytes.size());
}

void WriteBlobStreamSeeds(const std::string& dir) {
  WriteBlobStreamSeed(dir + "/ppm_three_blocks", 3, 2, 300, 800, 0);
  WriteBlobStreamSeed(dir + "/ppm_write_after", 3, 1, 200, 500, 2);
  WriteBlobStreamSeed(dir + "/bzip_block_size_1", 2, 1, 1, 4, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
    return 2;
  }
  const std::vector<Seed> seeds = {
      {"plain_empty", -1, 512, {0, 0, 512}, 0, 0},
      {"plain_records", -1, 512, {0, 0, 512}, 24, 1},
      {"plain_two_tables", -1, 512, {0, 0, 512}, 8, 2},
      {"zlib_blobs", -1, 512, {1, 6, 256}, 16, 1},
      {"bzip_blobs", -1, 512, {2, 1, 300}, 12, 1},
      {"ppm_blobs", -1, 1024, {3, 1, 400}, 12, 1},
      {"cipher0_records", 0, 512, {0, 0, 512}, 10, 1},
      {"cipher1_zlib", 1, 512, {1, 1, 200}, 8, 1},
      {"cipher2_empty", 2, 512, {0, 0, 512}, 0, 0},
      {"cipher3_records", 3, 512, {0, 0, 512}, 8, 1},
      {"cipher5_bzip", 5, 1024, {2, 9, 500}, 6, 1},
      {"cipher7_ppm", 7, 512, {3, 2, 300}, 6, 1},
      {"indexed_records", -1, 512, {0, 0, 512}, 20, 1, true},
      {"indexed_two_tables", -1, 512, {1, 6, 256}, 6, 2, true},
      {"indexed_cipher1", 1, 512, {0, 0, 512}, 8, 1, true},
  };
  try {
    const std::string corpus = argv[1];
    for (const Seed& seed : seeds) WriteSeed(corpus + "/databases", seed);
    WriteMetadataSeeds(corpus + "/metadata_stream_fuzz");
    WriteBlobStreamSeeds(corpus + "/compressed_blob_stream_fuzz");
  } catch (const platform::Exception& error) {
    std::fprintf(stderr, "make_corpus: %s\n", error.what());
    return 1;
  }
  return 0;
}
