// mvrdb import: JSON lines in dump's form go in and come out of dump as
// they were; a bad line or a refused record names its line, carries its
// native code and leaves the file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_run.h"
#include "tests/tools/tool_test_support.h"

namespace mvrdb::testing {
namespace {

// One field type with values in the exact text dump prints for them.
struct TypeCase {
  std::string type;
  std::int32_t size;
  std::vector<std::string> values;
};

const std::vector<TypeCase>& TypeCases() {
  static const std::vector<TypeCase> cases = {
      {"CHAR", 6, {"\"ab\"", "\"été\"", "\"a\\u0001b\"", "\"t\\tq\\\"\\\\\"", "\"123456\"", "null"}},
      {"STRING", 6, {"\"x\"", "\"ÿ\"", "null"}},
      {"WIDECHAR", 4, {"\"é😀\"", "\"a\\u200eb\"", "null"}},
      {"WIDESTRING", 5, {"\"日本語\"", "\"12345\"", "null"}},
      {"SHORTINT", 0, {"-128", "127", "0", "null"}},
      {"SMALLINT", 0, {"-32768", "32767", "null"}},
      {"INTEGER", 0, {"-2147483648", "2147483647", "null"}},
      {"LARGEINT", 0, {"-9223372036854775808", "9223372036854775807", "null"}},
      {"BYTE", 0, {"0", "255", "null"}},
      {"WORD", 0, {"65535", "null"}},
      {"CARDINAL", 0, {"4294967295", "0", "null"}},
      // AUTOINC values given keep; null ones are generated (another test).
      {"AUTOINC", 0, {"7", "3"}},
      {"AUTOINCSHORTINT", 0, {"-5", "100"}},
      {"AUTOINCLARGEINT", 0, {"9000000000"}},
      {"AUTOINCWORD", 0, {"65535"}},
      {"SINGLE",
       0,
       {"-0", "1.401298464324817e-45", "1.1754942106924411e-38", "0.10000000149011612",
        "3.4028234663852886e+38", "\"NaN\"", "\"Infinity\"", "\"-Infinity\"", "null"}},
      {"FLOAT",
       0,
       {"-0", "5e-324", "2.2250738585072e-308", "0.1", "1.7976931348623157e+308", "\"NaN\"", "\"-Infinity\"",
        "null"}},
      {"EXTENDED", 0, {"-0", "1e+300", "-1.25", "\"Infinity\"", "null"}},
      {"LOGICAL", 0, {"true", "false", "null"}},
      {"CURRENCY", 0, {"-1.25", "922337203685477.5", "null"}},
      {"DATE", 0, {"\"1899-12-30\"", "\"0001-01-01\"", "\"9999-12-31\"", "\"2024-02-29\"", "null"}},
      {"TIME", 0, {"\"00:00:00.000\"", "\"23:59:59.999\"", "\"-5\"", "\"86400000\"", "null"}},
      {"DATETIME", 0, {"\"1899-12-31 01:02:03.004\"", "\"2024-02-29 23:59:59.999\"", "null"}},
      {"TIMESTAMP", 0, {"\"0001-01-01 00:00:00.000\"", "null"}},
      {"BYTES", 3, {"\"0102aa\"", "\"000000\"", "null"}},
      {"VARBYTES", 6, {"\"09080706050403\"", "\"00000000000000\"", "null"}},
      {"BLOB", 0, {"{\"base64\": \"AAEC/w==\"}", "{\"base64\": \"YWJj\"}", "null"}},
      {"GRAPHIC", 0, {"{\"base64\": \"iVBORw0K\"}", "null"}},
      {"MEMO", 0, {"{\"base64\": \"aGVsbG8gd29ybGQ=\"}", "null"}},
      {"WIDEMEMO", 0, {"{\"base64\": \"aABpAA==\"}", "null"}},
      {"GUID", 38, {"\"{00000000-0000-0000-0000-000000000001}\"", "null"}},
  };
  return cases;
}

std::string SchemaOfCase(const TypeCase& c, std::size_t i) {
  return "{\"table\": \"t" + std::to_string(i) + "\", \"fields\": [{\"name\": \"v\", \"type\": \"" + c.type +
         "\", \"size\": " + std::to_string(c.size) + "}, {\"name\": \"n\", \"type\": \"INTEGER\"}]}";
}

class ImportCommandTest : public TableDatabaseTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = (std::filesystem::path(path).parent_path() / name).string();
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // A file with table "t": an AUTOINC key, a text of 6, an integer and a BLOB.
  void CreateSmallTable() {
    const std::string schema = Write("small.json",
                                     "[{\"table\": \"t\", \"fields\": ["
                                     "{\"name\": \"id\", \"type\": \"AUTOINC\"},"
                                     "{\"name\": \"s\", \"type\": \"STRING\", \"size\": 6},"
                                     "{\"name\": \"n\", \"type\": \"INTEGER\"},"
                                     "{\"name\": \"d\", \"type\": \"DATE\"},"
                                     "{\"name\": \"b\", \"type\": \"BLOB\"}]}]");
    ToolRun run = RunTool({"create", path, "--plain", "--schema", schema});
    ASSERT_EQ(run.status, 0) << run.err;
  }
};

// Every field type: lines in dump's form are imported and dumped again
// byte for byte, NULLs, extremes, non-finite numbers and BLOB values included.
TEST_F(ImportCommandTest, WhatDumpPrintsImportsBackTheSame) {
  std::string schema = "[";
  for (std::size_t i = 0; i < TypeCases().size(); ++i)
    schema += (i ? ", " : "") + SchemaOfCase(TypeCases()[i], i);
  ToolRun created = RunTool({"create", path, "--plain", "--schema", Write("types.json", schema + "]")});
  ASSERT_EQ(created.status, 0) << created.err;
  for (std::size_t i = 0; i < TypeCases().size(); ++i) {
    const TypeCase& c = TypeCases()[i];
    SCOPED_TRACE(c.type);
    std::string lines;
    for (std::size_t k = 0; k < c.values.size(); ++k) {
      lines += "{\"v\": " + c.values[k] + ", \"n\": " + std::to_string(k) + "}\n";
    }
    const std::string table = "t" + std::to_string(i);
    ToolRun imported = RunTool({"import", path, table}, lines);
    ASSERT_EQ(imported.status, 0) << imported.err;
    ToolRun dumped = RunTool({"dump", path, table, "--blob-data"});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.out, lines);
  }
  EXPECT_EQ(RunTool({"verify", path}).status, 0);
}

// The other way round: the dump of a file the engine wrote, imported into a
// file created from its schema, dumps the same.
TEST_F(ImportCommandTest, ADumpOfASampleFileImportsIntoItsSchema) {
  for (const char* sample : {"plain_records", "zlib_blobs", "bzip_blobs", "plain_two_tables"}) {
    SCOPED_TRACE(sample);
    const std::string source = std::string(MVR_SOURCE_DIR) + "/fuzz/corpus/databases/" + sample + ".mvr";
    ToolRun tables = RunTool({"tables", source});
    ASSERT_EQ(tables.status, 0) << tables.err;
    std::vector<std::string> names;
    std::string schema = "[";
    for (std::size_t at = 0, end; (end = tables.out.find('\n', at)) != std::string::npos; at = end + 1) {
      names.push_back(tables.out.substr(at, end - at));
      schema += (names.size() > 1 ? ", " : "") + RunTool({"schema", source, names.back(), "--json"}).out;
    }
    std::filesystem::remove(path);
    ASSERT_EQ(RunTool({"create", path, "--plain", "--schema", Write("sample.json", schema + "]")}).status, 0);
    for (const std::string& name : names) {
      const ToolRun dump = RunTool({"dump", source, name, "--blob-data"});
      ASSERT_EQ(dump.status, 0) << dump.err;
      ToolRun imported = RunTool({"import", path, name}, dump.out);
      ASSERT_EQ(imported.status, 0) << imported.err;
      EXPECT_EQ(RunTool({"dump", path, name, "--blob-data"}).out, dump.out);
    }
    EXPECT_EQ(RunTool({"verify", path}).status, 0);
  }
}

// Each bad input fails with its code, names its line and changes no byte.
TEST_F(ImportCommandTest, ABadLineNamesItselfAndLeavesTheFileAsItWas) {
  CreateSmallTable();
  ASSERT_EQ(RunTool({"import", path, "t"}, "{\"s\": \"first\"}\n").status, 0);
  const std::vector<char> before = FileBytes(path);
  struct Case {
    std::string line;
    int code;
  };
  const std::vector<Case> cases = {
      {"{\"n\": 1", 30912},                                       // not JSON
      {"[1, 2]", 30912},                                          // not an object
      {"{\"n\": 1, \"n\": 2}", 30912},                            // a key twice
      {"{\"n\": 1, \"N\": 2}", 30912},                            // a field twice
      {"{\"s\": \"\xff\"}", 30912},                               // not UTF-8
      {"{\"nope\": 1}", 30343},                                   // unknown field
      {"{\"n\": \"1\"}", 30912},                                  // wrong JSON kind
      {"{\"n\": 1.5}", 30912},                                    // a fraction for an integer
      {"{\"n\": 2147483648}", 30910},                             // out of range
      {"{\"n\": 99999999999999999999}", 30910},                   // out of every integer's range
      {"{\"s\": \"abcdefg\"}", 30910},                            // over-long text
      {"{\"s\": \"\xe6\x97\xa5\"}", 30912},                       // not in ISO-8859-1
      {"{\"s\": \"a\\u0000b\"}", 30912},                          // a zero would end the text
      {"{\"d\": \"2024-02-30\"}", 30912},                         // no such day
      {"{\"d\": \"2024-2-3\"}", 30912},                           // not dump's form
      {"{\"b\": {\"base64\": \"YWJ\"}}", 30912},                  // bad base64
      {"{\"b\": {\"base64\": \"YWJj\\n\"}}", 30912},              // base64 with a line break
      {"{\"b\": {\"file\": \"/nonexistent/mvr/blob\"}}", 10105},  // missing BLOB file
      {"{\"b\": {\"file\": \"/\"}}", 10148},                      // a BLOB file whose read fails
      {"{\"b\": {\"size\": 3, \"sha256\": \"00\"}}", 30912},      // a digest holds no value
      {"{\"b\": \"YWJj\"}", 30912},                               // a BLOB needs an object
      {"{\"s\": " + std::string(100, '[') + std::string(100, ']') + "}", 30912},  // nested too deep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Good lines first, with a blank one, so that the bad one is line 4.
    const std::string input = "{\"s\": \"a\"}\n\n{\"s\": \"b\", \"n\": 2}\n" + c.line + "\n{\"s\": \"c\"}\n";
    ToolRun run = RunTool({"import", path, "t"}, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(NativeCodeIn(run.err), c.code) << run.err;
    EXPECT_EQ(run.err.rfind("line 4: ", 0), 0u) << run.err;
    EXPECT_EQ(FileBytes(path), before);
  }
  // A bad line after many records and BLOB values went in (record and BLOB
  // pages written, some of them ahead of the commit): none of them stays.
  std::string many;
  // Large values go to the file page by page before the commit.
  const std::string large(300000, 'A');
  for (int i = 0; i < 500; ++i) {
    many += "{\"s\": \"r" + std::to_string(i) + "\", \"b\": {\"base64\": \"" +
            (i % 100 == 0 ? large : "YWJj") + "\"}}\n";
  }
  ToolRun run = RunTool({"import", path, "t"}, many + "{\"id\": 1.0}\n");
  EXPECT_EQ(NativeCodeIn(run.err), 30912) << run.err;
  EXPECT_EQ(run.err.rfind("line 501: ", 0), 0u) << run.err;
  EXPECT_EQ(FileBytes(path), before);
  EXPECT_EQ(RunTool({"dump", path, "t"}).out.find("r0"), std::string::npos);
}

// Left-out fields are NULL, left-out or null AUTOINC fields count on from
// the highest value, "_rid" of dump --rowid is skipped, BLOB values come
// from files.
TEST_F(ImportCommandTest, LeftOutFieldsAndBlobFiles) {
  CreateSmallTable();
  const std::string blob = Write("value.bin", std::string("\0\1\2xyz", 6));
  const std::string input =
      "{\"s\": \"a\"}\n{\"id\": 10, \"n\": 5}\n{\"id\": null, \"_rid\": [1, 2]}\n"
      "{\"b\": {\"file\": \"" +
      blob + "\"}}\n";
  ToolRun run = RunTool({"import", path, "T", "--input", Write("in.jsonl", input)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "4 records imported into t\n");
  EXPECT_EQ(RunTool({"dump", path, "t", "--blob-data"}).out,
            "{\"id\": 1, \"s\": \"a\", \"n\": null, \"d\": null, \"b\": null}\n"
            "{\"id\": 10, \"s\": null, \"n\": 5, \"d\": null, \"b\": null}\n"
            "{\"id\": 11, \"s\": null, \"n\": null, \"d\": null, \"b\": null}\n"
            "{\"id\": 12, \"s\": null, \"n\": null, \"d\": null, \"b\": {\"base64\": \"AAECeHl6\"}}\n");
}

// A duplicate key refused by a unique index fails the import with the
// constraint's code at its line, and nothing of the import stays. Runs once
// tables with indexes are written; until then create refuses them (30994).
TEST_F(ImportCommandTest, ADuplicateKeyLeavesNothingOfTheImport) {
  const std::string schema = Write("keyed.json", R"({"table": "t", "fields": [
      {"name": "id", "type": "INTEGER"}, {"name": "s", "type": "STRING", "size": 30}],
      "indexes": [{"name": "PK", "unique": true, "primary": true, "columns": [{"field": "id"}]},
                  {"name": "ByS", "unique": true, "columns": [{"field": "s"}]}],
      "constraints": [{"name": "C_PK$id", "type": "PRIMARY KEY", "object": "PK"},
                      {"name": "C_Unique$s", "type": "UNIQUE", "object": "ByS"}]})");
  ToolRun created = RunTool({"create", path, "--plain", "--schema", schema});
  if (NativeCodeIn(created.err) == 30994) GTEST_SKIP() << "tables with indexes are not written yet (30994)";
  ASSERT_EQ(created.status, 0) << created.err;
  ASSERT_EQ(RunTool({"import", path, "t"}, "{\"id\": 1, \"s\": \"one\"}\n").status, 0);
  const std::vector<char> before = FileBytes(path);
  for (const std::string duplicate : {"{\"id\": 1, \"s\": \"other\"}", "{\"id\": 9, \"s\": \"two\"}"}) {
    SCOPED_TRACE(duplicate);
    ToolRun run = RunTool({"import", path, "t"}, "{\"id\": 2, \"s\": \"two\"}\n" + duplicate + "\n");
    EXPECT_EQ(run.status, 1);
    const int code = NativeCodeIn(run.err);
    EXPECT_TRUE(code == 30319 || code == 30320) << run.err;
    EXPECT_EQ(run.err.rfind("line 2: ", 0), 0u) << run.err;
    EXPECT_EQ(FileBytes(path), before);
  }
}

TEST_F(ImportCommandTest, UsageErrors) {
  CreateSmallTable();
  EXPECT_EQ(RunTool({"import", path}).status, 2);
  EXPECT_EQ(RunTool({"import", path, "t", "--encoding", "UTF-16"}).status, 2);
  ToolRun missing = RunTool({"import", path, "nope"}, "{}\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(NativeCodeIn(missing.err), 30396) << missing.err;
  ToolRun help = RunTool({"import", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("one commit"), std::string::npos);
}

}  // namespace
}  // namespace mvrdb::testing
