/*
 * Runs the schema subcommand against small databases and checks its JSON and text output, its
 * decoding of names and its failure codes. The cases write table metadata through the fixture,
 * start the tool on the database path, and compare status, output and error text with literal
 * values. Two cases store byte streams that were cut short, so that the reader fails at a known
 * item. One case lets the engine create the table, to show which values it fills in by itself. Its
 * catalog lives in an inner block and is gone before the tool opens the file.
 */
#include <gtest/gtest.h>

#include "engine/common/project_errors.h"
#include "tests/tools/table_fixture.h"

namespace mvrdb {
namespace {

using testing::MetadataBytes;
using testing::NativeCodeIn;
using testing::RunTool;
using testing::ToolRun;

// ID INTEGER not null, Name STRING(20) default "x", Photo BLOB (ZLIB mode 6,
// 4096-byte blocks), Counter AUTOINC (step 2 from 100) checked >= 1; a
// primary index on ID.
void DefineSample(mvr::TMVRTableMetadata& m) {
  mvr::TMVRFieldDef& id = m.Fields.AddField("ID", 7);
  // Object IDs are fixed by hand because the constraints below refer to them by number and the
  // expected JSON repeats them.
  id.SetObjectID(10);
  mvr::TMVRFieldDef& name = m.Fields.AddField("Name", 2, 20);
  name.SetObjectID(11);
  name.DefaultValue.SetAsString("x");
  mvr::TMVRFieldDef& photo = m.Fields.AddField("Photo", 31);
  photo.SetObjectID(12);
  photo.BlobCompressionAlgorithm = 1;
  photo.BlobCompressionMode = 6;
  photo.BlobBlockSize = 4096;
  mvr::TMVRFieldDef& counter = m.Fields.AddField("Counter", 12);
  counter.SetObjectID(13);
  counter.AutoincIncrement = 2;
  counter.AutoincInitialValue = 100;
  // Offsets are derived from the field list, so this must follow the last AddField. In memory the
  // fields start at 1, 5, 26 and 36 and end at 40; stored, the BLOB takes 6 bytes instead of 10,
  // so Counter moves to 32 and the record ends at 36.
  m.Fields.CalculateLayout();

  mvr::TMVRIndexDef& index = m.Indexes.InternalAddCreated();
  index.SetName("PK");
  index.SetObjectID(14);
  index.Unique = true;
  index.Primary = true;
  index.SetColumnCount(1);
  index.Columns(0).FieldName = "ID";

  mvr::TMVRConstraintDefNotNull& not_null = m.Constraints.AddNotNull();
  not_null.SetName("$C_NotNull$baby$ID");
  not_null.SetObjectID(15);
  // A constraint holds name and ID pairs. Table ID 1 is what the first table of a fresh database
  // gets, so the sample has to be the first table added.
  not_null.Table = {"baby", 1};
  not_null.Object = {"ID", 10};
  mvr::TMVRConstraintDefCheck& check = m.Constraints.AddCheck();
  check.SetName("$C_Check$baby$Counter");
  check.SetObjectID(16);
  check.Table = {"baby", 1};
  check.Object = {"Counter", 13};
  check.MinValue.SetAsInteger(1);
  mvr::TMVRConstraintDefPrimary& primary = m.Constraints.AddPrimary();
  primary.SetName("C_PK$ID");
  primary.SetObjectID(17);
  primary.Table = {"baby", 1};
  // The primary key constraint points at the index (PK, 14), while its key fields point at the
  // column (ID, 10).
  primary.Object = {"PK", 14};
  primary.KeyFields = {{"ID", 10}};
}

class SchemaCommandTest : public testing::TableDatabaseTest {
 protected:
  void CreateSample() {
    CreateDatabase();
    mvr::TMVRTableMetadata m;
    DefineSample(m);
    AddTable("baby", m, 0);
  }
};

TEST_F(SchemaCommandTest, JsonCarriesTheEngineDefinitions) {
  CreateSample();
  // The table is stored as "baby" but asked for as "BABY": the lookup ignores case, and the output
  // shows the stored spelling.
  ToolRun run = RunTool({"schema", path, "BABY", "--json"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // Values that DefineSample leaves alone appear with their defaults: increment 1 and initial
  // value 0 on fields that are not AUTOINC, and 20 for the index column's max_indexed_size. The
  // roots are -1 because the table was added without page indexes.
  const std::string expected =
      "{\"name\": \"baby\", \"table_id\": 1, \"record_count\": 0, \"change_count\": 0, "
      "\"record_page_index_root\": -1, \"blob_page_index_root\": -1, \"record_buffer_size\": 40, "
      "\"stored_record_size\": 36, \"fields\": ["
      "{\"name\": \"ID\", \"object_id\": 10, \"advanced_type\": 7, \"advanced_type_name\": \"INTEGER\", "
      "\"base_type\": 7, \"base_type_name\": \"INTEGER\", \"size\": 0, \"memory_offset\": 1, "
      "\"memory_size\": 4, "
      "\"disk_offset\": 1, \"disk_size\": 4, \"default\": null, \"autoinc\": {\"increment\": 1, "
      "\"initial_value\": 0, \"min_value\": 0, \"max_value\": 9223372036854775807, \"cycled\": false}}, "
      "{\"name\": \"Name\", \"object_id\": 11, \"advanced_type\": 2, \"advanced_type_name\": \"STRING\", "
      "\"base_type\": 3, \"base_type_name\": \"STRING\", \"size\": 20, \"memory_offset\": 5, "
      "\"memory_size\": 21, "
      "\"disk_offset\": 5, \"disk_size\": 21, \"default\": \"x\", \"autoinc\": {\"increment\": 1, "
      "\"initial_value\": 0, \"min_value\": 0, \"max_value\": 9223372036854775807, \"cycled\": false}}, "
      "{\"name\": \"Photo\", \"object_id\": 12, \"advanced_type\": 31, \"advanced_type_name\": \"BLOB\", "
      "\"base_type\": 18, \"base_type_name\": \"BLOB\", \"size\": 0, \"memory_offset\": 26, \"memory_size\": "
      "10, "
      "\"disk_offset\": 26, \"disk_size\": 6, \"default\": null, \"blob_compression\": {\"algorithm\": 1, "
      "\"algorithm_name\": \"ZLIB\", \"mode\": 6, \"block_size\": 4096}, \"autoinc\": {\"increment\": 1, "
      "\"initial_value\": 0, \"min_value\": 0, \"max_value\": 9223372036854775807, \"cycled\": false}}, "
      "{\"name\": \"Counter\", \"object_id\": 13, \"advanced_type\": 12, \"advanced_type_name\": "
      "\"AUTOINC\", "
      "\"base_type\": 7, \"base_type_name\": \"INTEGER\", \"size\": 0, \"memory_offset\": 36, "
      "\"memory_size\": 4, "
      "\"disk_offset\": 32, \"disk_size\": 4, \"default\": null, \"autoinc\": {\"increment\": 2, "
      "\"initial_value\": 100, \"min_value\": 0, \"max_value\": 9223372036854775807, \"cycled\": false}}], "
      "\"indexes\": [{\"name\": \"PK\", \"object_id\": 14, \"kind\": 0, \"unique\": true, \"primary\": true, "
      "\"root_page\": -1, \"columns\": [{\"field\": \"ID\", \"descending\": false, \"case_insensitive\": "
      "false, "
      "\"max_indexed_size\": 20}]}], "
      "\"constraints\": [{\"name\": \"$C_NotNull$baby$ID\", \"object_id\": 15, \"type\": 3, \"type_name\": "
      "\"NOT NULL\", \"reserved\": {\"name\": \"\", \"object_id\": 0}, \"table\": {\"name\": \"baby\", "
      "\"object_id\": 1}, \"field\": {\"name\": \"ID\", \"object_id\": 10}}, "
      "{\"name\": \"$C_Check$baby$Counter\", \"object_id\": 16, \"type\": 4, \"type_name\": \"CHECK\", "
      "\"reserved\": {\"name\": \"\", \"object_id\": 0}, \"table\": {\"name\": \"baby\", \"object_id\": 1}, "
      "\"field\": {\"name\": \"Counter\", \"object_id\": 13}, \"min\": 1, \"max\": null}, "
      "{\"name\": \"C_PK$ID\", \"object_id\": 17, \"type\": 0, \"type_name\": \"PRIMARY KEY\", "
      "\"reserved\": {\"name\": \"\", \"object_id\": 0}, \"table\": {\"name\": \"baby\", \"object_id\": 1}, "
      "\"index\": {\"name\": \"PK\", \"object_id\": 14}, \"key_fields\": [{\"name\": \"ID\", \"object_id\": "
      "10}]}]}\n";
  // Comparing the whole text also pins key order, spacing and the final newline, so a new key in
  // the output means a change here.
  EXPECT_EQ(run.out, expected);
}

TEST_F(SchemaCommandTest, TextNamesTypesCompressionAndConstraints) {
  CreateSample();
  ToolRun run = RunTool({"schema", path, "baby"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // Fields are numbered from 0, so Name is 1. "buffer 5+21" is offset plus size: 20 characters and
  // one more byte. The Counter entry has no newline, which leaves the rest of that line unchecked.
  for (const char* line : {
           "Fields (4):\n",
           "  1  Name: STRING(20), base STRING, id 11, buffer 5+21, stored 5+21, default \"x\"\n",
           "  2  Photo: BLOB, base BLOB, id 12, buffer 26+10, stored 26+6, compression ZLIB mode 6 block "
           "4096\n",
           "  3  Counter: AUTOINC, base INTEGER, id 13, buffer 36+4, stored 32+4, autoinc increment 2 "
           "initial 100",
           "  PK: id 14, unique, primary, root -1, columns ID ASC (max 20)\n",
           "  $C_Check$baby$Counter: CHECK, id 16, table baby (1), field Counter (13), min 1, max null\n",
           "  C_PK$ID: PRIMARY KEY, id 17, table baby (1), index PK (14), key fields ID (10)\n",
       }) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
  }
}

TEST_F(SchemaCommandTest, NamesDecodeWithTheEncoding) {
  CreateDatabase();
  mvr::TMVRTableMetadata m;
  m.Fields.AddField("Caf\xE9", 7);
  m.Fields.CalculateLayout();
  AddTable("t\xE9", m);
  // The name is passed as the stored byte E9, not as UTF-8.
  ToolRun run = RunTool({"schema", path, "t\xE9", "--json"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.out.rfind("{\"name\": \"t\xC3\xA9\"", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\"name\": \"Caf\xC3\xA9\""), std::string::npos) << run.out;
  run = RunTool({"schema", path, "t\xE9", "--json", "--encoding", "CP1251"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  // The same byte E9 is U+00E9 (C3 A9) in ISO-8859-1 but U+0439 (D0 B9) in CP1251, which shows
  // that the option reaches the decoder.
  EXPECT_NE(run.out.find("\"name\": \"Caf\xD0\xB9\""), std::string::npos) << run.out;
  EXPECT_EQ(RunTool({"schema", path, "t\xE9", "--encoding", "NO-SUCH-CODE"}).status, kExitUsage);
}

// A table made by the engine's own table creation: fresh object IDs, the
// default BLOB block size and the autoincrement type name.
TEST_F(SchemaCommandTest, TableCreatedByTheEngine) {
  CreateDatabase();
  {
    auto catalog = OpenForWriting();
    // The builder works on the catalog, so it is declared second and destroyed first when the
    // block ends.
    testing::TableBuilder table(*catalog, "baby", [](mvr::TMVRTableMetadata& m) {
      m.Fields.AddField("Id", 12);
      mvr::TMVRFieldDef& blob = m.Fields.AddField("flash", 31);
      blob.BlobCompressionAlgorithm = 1;
      blob.BlobCompressionMode = 9;
    });
  }
  ToolRun run = RunTool({"schema", path, "BABY", "--json"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(
      run.out.find("\"advanced_type_name\": \"AUTOINC\", \"base_type\": 7, \"base_type_name\": \"INTEGER\""),
      std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("{\"name\": \"flash\", \"object_id\": 3, \"advanced_type\": 31, "
                         "\"advanced_type_name\": \"BLOB\", \"base_type\": 18, \"base_type_name\": \"BLOB\", "
                         "\"size\": 0, "),
            std::string::npos)
      << run.out;
  // The block size was not set above, so 102400 is the engine's default.
  EXPECT_NE(
      run.out.find("\"blob_compression\": {\"algorithm\": 1, \"algorithm_name\": \"ZLIB\", \"mode\": 9, "
                   "\"block_size\": 102400}"),
      std::string::npos)
      << run.out;
  // The key must be present first; otherwise the next check would also pass on output that lacks
  // it.
  EXPECT_NE(run.out.find("\"record_page_index_root\": "), std::string::npos);
  EXPECT_EQ(run.out.find("\"record_page_index_root\": -1"), std::string::npos)
      << "the engine made both trees";
}

TEST_F(SchemaCommandTest, UnknownTableAndUsage) {
  CreateSample();
  ToolRun run = RunTool({"schema", path, "nosuch"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 30396) << run.err;
  // A missing argument is a usage error, whereas an unknown table is a failure with a native code.
  EXPECT_EQ(RunTool({"schema", path}).status, kExitUsage);
  EXPECT_EQ(RunTool({"schema", "--help"}).status, kExitOk);
}

// A metadata stream cut short fails with the code of the item that was cut.
TEST_F(SchemaCommandTest, TruncatedMetadataFailsWithTheItemsCode) {
  mvr::TMVRTableMetadata m;
  DefineSample(m);
  const std::vector<std::uint8_t> full = MetadataBytes(m);
  struct Case {
    std::size_t length;
    int code;
  };
  // The third length is 4 bytes of field count, 1 of name length, 2 for "ID" and 4 more before the
  // base type. The stream ends in two 4-byte roots: 8 bytes less drops both, 2 less leaves the
  // first whole and cuts the second.
  const Case cases[] = {
      {0, 10159},                // field count
      {4, 10166},                // first field's name length
      {4 + 1 + 2 + 4, 10187},    // first field's base type
      {full.size() - 8, 30989},  // the record page index root
      {full.size() - 2, 30989},  // inside the BLOB page index root
  };
  CreateDatabase();
  // The state is complete, so the expected code can come only from the metadata.
  mvr::TMVRTableState state;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The damaged tables stay in the database together, so each case needs its own name.
    std::string name = "t" + std::to_string(i);
    AddRawTable(name, std::vector<std::uint8_t>(full.begin(), full.begin() + cases[i].length), state.Save());
    ToolRun run = RunTool({"schema", path, name});
    EXPECT_EQ(run.status, kExitFailure) << name;
    EXPECT_EQ(NativeCodeIn(run.err), cases[i].code) << name << ": " << run.err;
  }
}

TEST_F(SchemaCommandTest, TruncatedStateFails) {
  CreateDatabase();
  mvr::TMVRTableMetadata m;
  DefineSample(m);
  // Here the metadata is whole and the five-byte state is what ends too early.
  AddRawTable("baby", MetadataBytes(m), {4, 0, 0, 0, 1});
  ToolRun run = RunTool({"schema", path, "baby"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), mvr::project_errors::kTableStateTruncated) << run.err;
}

}  // namespace
}  // namespace mvrdb
