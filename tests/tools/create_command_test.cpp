// mvrdb create: a file from the tables `schema --json` prints, never over an
// existing file without --force, and nothing left behind by a failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_run.h"

namespace mvrdb::testing {
namespace {

// Sample databases live in the source tree, and the tests only list their tables and read their
// schemas. What create writes goes to the fixture's path.
std::string Sample(const std::string& name) {
  return std::string(MVR_SOURCE_DIR) + "/fuzz/corpus/databases/" + name + ".mvr";
}

// The names come in the order the tool prints them, and only text closed by a newline counts as a
// name. Empty output gives an empty list, and the exit status is not looked at here.
std::vector<std::string> TableNames(const std::string& file) {
  const ToolRun run = RunTool({"tables", file});
  std::vector<std::string> names;
  // With "t\nmore1\n" the first round takes at 0 and end 1 for "t", the next at 2 and end 7 for
  // "more1". Then at is 8, find returns npos and the loop ends.
  for (std::size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1) {
    names.push_back(run.out.substr(at, end - at));
  }
  return names;
}

// schema --json of every table, without what a new file numbers anew.
std::string SchemaWithoutNumbers(const std::string& file) {
  // Static, so the pattern is compiled once and not for every call. The optional minus lets a
  // negative number be masked as well.
  static const std::regex numbers(R"re("(object_id|table_id|root_page|depth)": -?\d+)re");
  std::string all;
  for (const std::string& name : TableNames(file)) {
    // Only the value is replaced and the key stays: "depth": 2 becomes "depth": #. A key that is
    // missing on one side therefore still shows up as a difference.
    all += std::regex_replace(RunTool({"schema", file, name, "--json"}).out, numbers, "\"$1\": #");
  }
  return all;
}

// The inherited path is the database under test. The files these helpers write go into the same
// folder.
class CreateCommandTest : public TableDatabaseTest {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    // A second call with the same name replaces the old text, so loops may reuse one name. The
    // temporary stream is closed at the end of its statement, which means the text is complete on
    // disk before the tool is given the file name.
    const std::string file = (std::filesystem::path(path).parent_path() / name).string();
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // The schema of every table of `file` as create reads it.
  std::string SchemaFileOf(const std::string& file) {
    std::string schema = "[";
    // The text starts as "[", so a size above 1 means an object is already in it and a comma is
    // due. A file without tables gives "[]".
    for (const std::string& name : TableNames(file)) {
      schema += (schema.size() > 1 ? ", " : "") + RunTool({"schema", file, name, "--json"}).out;
    }
    return Write("schema.json", schema + "]");
  }
};

// The schema of each sample file, given to create, makes the same tables.
// Files with indexes need indexed writes; until the engine makes them,
// create refuses them with 30994 and leaves no file.
TEST_F(CreateCommandTest, TheSchemaOfASampleFileMakesTheSameTables) {
  for (const char* sample :
       {"plain_records", "plain_two_tables", "zlib_blobs", "bzip_blobs", "indexed_tables"}) {
    SCOPED_TRACE(sample);
    // The rounds share one path, and create refuses an existing file without --force, so the file
    // of the round before has to go first.
    std::filesystem::remove(path);
    ToolRun run =
        RunTool({"create", path, "--plain", "--schema", SchemaFileOf(Sample(sample)), "--page-size", "1024"});
    // Only this one code lets a sample pass without a new file. Any other failure falls through to
    // the ASSERT below, which prints the tool's message.
    if (run.status != 0 && NativeCodeIn(run.err) == 30994) {
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    // Both texts are joined in the order their files list the tables, so a changed table order
    // fails here as well as a changed field or index.
    EXPECT_EQ(SchemaWithoutNumbers(path), SchemaWithoutNumbers(Sample(sample)));
    // The comma in the pattern ends the number, so a page size such as 10240 would not match.
    EXPECT_NE(RunTool({"info", path, "--json"}).out.find("\"page_size\": 1024,"), std::string::npos);
    EXPECT_EQ(RunTool({"verify", path}).status, 0);
  }
}

// schema --all prints the array create reads: every table's object.
TEST_F(CreateCommandTest, SchemaOfEveryTableIsTheArrayCreateReads) {
  const std::string sample = Sample("plain_two_tables");
  const ToolRun all = RunTool({"schema", sample, "--all", "--json"});
  ASSERT_EQ(all.status, 0) << all.err;
  // Unlike SchemaFileOf, this joins with a bare comma, because the text is compared byte for byte
  // with what --all prints, including the closing newline.
  std::string joined = "[";
  for (const std::string& name : TableNames(sample)) {
    joined += (joined.size() > 1 ? "," : "") + RunTool({"schema", sample, name, "--json"}).out;
  }
  EXPECT_EQ(all.out, joined + "]\n");
  // The output of --all goes into the schema file unchanged, which shows that it needs no editing
  // between the two commands.
  ASSERT_EQ(RunTool({"create", path, "--plain", "--schema", Write("all.json", all.out)}).status, 0);
  EXPECT_EQ(SchemaWithoutNumbers(path), SchemaWithoutNumbers(sample));
  // A table name and --all exclude each other, which is a usage error (status 2) and not a failure
  // of the command (status 1).
  EXPECT_EQ(RunTool({"schema", sample, "items", "--all"}).status, 2);
  const ToolRun text = RunTool({"schema", sample, "--all"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("Table items"), std::string::npos);
  EXPECT_NE(text.out.find("\n\nTable more1"), std::string::npos);
}

// Names of a schema are stored in the --encoding code page: a schema of
// Chinese names makes a CP936 file whose schema, read with the same code
// page, is the same text; without it the names cannot be stored.
TEST_F(CreateCommandTest, NamesAreStoredInTheCodePageOfEncoding) {
  // The table, the field and the index each have a Chinese name, so all three kinds of name pass
  // through the code page. The index column has to find its field by such a name too.
  const std::string schema = Write("cjk.json",
                                   "[{\"table\": \"\u8bfe\u7a0b\", \"fields\": ["
                                   "{\"name\": \"\u540d\u5b57\", \"type\": \"STRING\", \"size\": 20}],"
                                   " \"indexes\": [{\"name\": \"\u6309\u540d\", \"columns\": "
                                   "[{\"field\": \"\u540d\u5b57\"}]}]}]");
  const ToolRun latin1 = RunTool({"create", path, "--plain", "--schema", schema});
  EXPECT_EQ(latin1.status, 1);
  EXPECT_EQ(NativeCodeIn(latin1.err), 30986) << latin1.err;
  EXPECT_NE(latin1.err.find("outside ISO-8859-1"), std::string::npos) << latin1.err;
  // As the refused run left no file, the next create can use the same path without --force.
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_EQ(RunTool({"create", path, "--plain", "--schema", schema, "--encoding", "CP936"}).status, 0);
  const ToolRun tables = RunTool({"tables", path, "--encoding", "CP936"});
  EXPECT_EQ(tables.out, "\u8bfe\u7a0b\n");
  const ToolRun cjk = RunTool({"schema", path, "\u8bfe\u7a0b", "--json", "--encoding", "CP936"});
  ASSERT_EQ(cjk.status, 0) << cjk.err;
  EXPECT_NE(cjk.out.find("\"\u540d\u5b57\""), std::string::npos) << cjk.out;
  EXPECT_NE(cjk.out.find("\"\u6309\u540d\""), std::string::npos) << cjk.out;
}

// The key constraints of a schema name their index and fields by name only:
// the file stores them with the IDs the new table gave, and the engine
// enforces each under the constraint's own name.
TEST_F(CreateCommandTest, KeyConstraintsOfASchemaAreResolvedAndEnforced) {
  // This schema is a single object, not an array, and create takes both forms. The constraints
  // stand in the same order as their indexes, which the loop below relies on when it compares
  // constraint i with index i.
  const std::string schema = Write("keys.json", R"({"table": "t", "fields": [
      {"name": "id", "type": "INTEGER"}, {"name": "code", "type": "STRING", "size": 10},
      {"name": "n", "type": "INTEGER"}],
    "indexes": [{"name": "Pk", "primary": true, "unique": true, "columns": [{"field": "id"}]},
                {"name": "ByCodeN", "unique": true, "columns": [{"field": "code"}, {"field": "n"}]}],
    "constraints": [{"name": "PkC", "type": "PRIMARY KEY", "object": "Pk"},
                    {"name": "UqCodeN", "type": "UNIQUE", "object": "ByCodeN"}]})");
  ASSERT_EQ(RunTool({"create", path, "--plain", "--schema", schema}).status, 0);
  {
    // The inner scope ends the table and the catalog before the import commands below open the
    // same file.
    mvr::DatabaseCatalog catalog(path, {}, true);
    auto table = mvr::TMVRDiskTable::Open(catalog, "t", 0);
    ASSERT_EQ(table->ConstraintDefs().Count(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
      // The cast is to a reference, so a constraint of another type throws std::bad_cast and fails
      // the test. The primary key is expected to be of this type as well.
      const auto& constraint =
          dynamic_cast<const mvr::TMVRConstraintDefUnique&>(table->ConstraintDefs().Constraint(i));
      SCOPED_TRACE(constraint.Name());
      EXPECT_EQ(constraint.Object.ObjectID, table->IndexDefs().GetIndexDef(i).ObjectID());
      // PkC covers id alone, UqCodeN covers code and n.
      ASSERT_EQ(constraint.KeyFields.size(), i == 0 ? 1u : 2u);
      for (const mvr::TMVRObjectRef& field : constraint.KeyFields) {
        // The stored name is looked up among the table's own fields, and the ID kept in the
        // constraint must be the one that field has.
        EXPECT_EQ(field.ObjectID, table->FieldDefs().FindField(field.Name)->ObjectID()) << field.Name;
      }
    }
  }
  // This record is the one both cases below collide with.
  ASSERT_EQ(RunTool({"import", path, "t"}, "{\"id\": 1, \"code\": \"a\", \"n\": 1}\n").status, 0);
  struct Case {
    std::string line;
    int code;
    std::string names;
  };
  // Each line breaks exactly one key. The first repeats id 1 but has the new pair ("b", 1); the
  // second has the new id 2 but repeats the pair ("a", 1). Code and name in the message therefore
  // tell which constraint refused it.
  const std::vector<Case> cases = {
      {R"({"id": 1, "code": "b", "n": 1})", 30319, "'PkC'"},
      {R"({"id": 2, "code": "a", "n": 1})", 30320, "'UqCodeN'"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool({"import", path, "t"}, c.line + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(NativeCodeIn(run.err), c.code) << run.err;
    EXPECT_NE(run.err.find(c.names), std::string::npos) << run.err;
  }
  // Accepted for two reasons: the refused line with id 2 left no record behind, and ("a", 2)
  // differs from ("a", 1) in its second column, so the key is the pair and not code alone.
  EXPECT_EQ(RunTool({"import", path, "t"}, "{\"id\": 2, \"code\": \"a\", \"n\": 2}\n").status, 0);
  EXPECT_EQ(RunTool({"verify", path}).status, 0);
}

// The old file is plain text, so its content can be compared exactly after the refusal, and
// --force is shown to replace a file that is no database.
TEST_F(CreateCommandTest, AnExistingFileIsReplacedOnlyWithForce) {
  const std::string schema =
      Write("one.json", R"({"table": "t", "fields": [{"name": "a", "type": "INTEGER"}]})");
  std::ofstream(path) << "not a database";
  ToolRun refused = RunTool({"create", path, "--plain", "--schema", schema});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--force"), std::string::npos);
  std::ifstream kept(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a database");
  ToolRun forced = RunTool({"create", path, "--plain", "--schema", schema, "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(RunTool({"tables", path}).out, "t\n");
}

// A failure while the tables are made (here the second table is refused)
// leaves no file behind.
TEST_F(CreateCommandTest, BadSchemasAreRefusedWithTheirCodes) {
  struct Case {
    std::string schema;
    int code;
  };
  // Names that differ only in case count as duplicates: fields "a" and "A" in one table, or tables
  // "t" and "T", are refused. The other cases cover broken JSON, an unknown key, an unknown type,
  // a negative size, a CHECK constraint, an index on a field that is not there and a table without
  // fields.
  const std::vector<Case> cases = {
      {R"([{"table": "t", "fields": [{"name": "a", "type": "INTEGER"}]},)", 30986},  // not JSON
      {R"([{"table": "t", "fields": [{"name": "a", "type": "INTEGER", "colour": 1}]}])", 30986},
      {R"([{"table": "t", "fields": [{"name": "a", "type": "NUMBERISH"}]}])", 30050},
      {R"([{"table": "t", "fields": [{"name": "a", "type": "STRING", "size": -1}]}])", 30986},
      {R"([{"table": "t", "fields": [{"name": "a", "type": "INTEGER"}, {"name": "A", "type": "INTEGER"}]}])",
       30986},
      {R"([{"table": "t", "fields": [{"name": "a", "type": "INTEGER"}]},
           {"table": "T", "fields": [{"name": "a", "type": "INTEGER"}]}])",
       30986},
      {R"([{"table": "t", "fields": [{"name": "a", "type": "INTEGER"}],
            "constraints": [{"name": "c", "type": "CHECK", "object": "a"}]}])",
       30986},
      {R"([{"table": "t", "fields": [{"name": "a", "type": "INTEGER"}],
            "indexes": [{"name": "i", "columns": [{"field": "b"}]}]}])",
       30986},
      {R"([{"table": "t", "fields": [{"name": "a", "type": "INTEGER"}]}, {"table": "u", "fields": []}])",
       20128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schema);
    ToolRun run = RunTool({"create", path, "--plain", "--schema", Write("bad.json", c.schema)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(NativeCodeIn(run.err), c.code) << run.err;
    // Besides the rule itself, the next round depends on this: a leftover file would make create
    // refuse for that reason and hide the code expected there.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

TEST_F(CreateCommandTest, UsageErrorsAndAnEncryptedFile) {
  const std::string schema =
      Write("one.json", R"({"table": "t", "fields": [{"name": "a", "type": "INTEGER"}]})");
  // Each list has one thing wrong: no schema, a page size too small, one too large, an unknown
  // cipher, and --plain combined with a cipher or with a password. All of them must be refused
  // with status 2 before a file is made.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"create", path},
           {"create", path, "--schema", schema, "--page-size", "256"},
           {"create", path, "--schema", schema, "--page-size", "65536"},
           {"create", path, "--schema", schema, "--cipher", "Nonesuch"},
           {"create", path, "--schema", schema, "--cipher", "1", "--plain"},
           {"create", path, "--schema", schema, "--plain", "--password-env", "MVR_CREATE_TEST_PASSWORD"}}) {
    EXPECT_EQ(RunTool(args).status, 2) << args.back();
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // Encrypted is the default, as for pack: without a terminal no password.
  EXPECT_EQ(RunTool({"create", path, "--schema", schema}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The tool is given the name of the variable, not the password itself. The last argument
  // replaces a value that is already set.
  setenv("MVR_CREATE_TEST_PASSWORD", "secret words", 1);
  ToolRun run = RunTool({"create", path, "--schema", schema, "--cipher", "Twofish_256", "--password-env",
                         "MVR_CREATE_TEST_PASSWORD"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(RunTool({"tables", path}).status, 1) << "an encrypted file needs its password";
  // The cipher was chosen by name, and info reports it as the number 6.
  EXPECT_NE(RunTool({"info", path, "--json", "--password-env", "MVR_CREATE_TEST_PASSWORD"})
                .out.find("\"cipher_id\": 6,"),
            std::string::npos);
  ToolRun opened = RunTool({"tables", path, "--password-env", "MVR_CREATE_TEST_PASSWORD"});
  EXPECT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(opened.out, "t\n");
  ToolRun imported =
      RunTool({"import", path, "t", "--password-env", "MVR_CREATE_TEST_PASSWORD"}, "{\"a\": 5}\n");
  EXPECT_EQ(imported.status, 0) << imported.err;
  // The record written by the import comes back through the encrypted file, so writing and reading
  // agree on the key.
  EXPECT_EQ(RunTool({"dump", path, "t", "--password-env", "MVR_CREATE_TEST_PASSWORD"}).out, "{\"a\": 5}\n");
  const ToolRun no_password = RunTool({"import", path, "t"}, "{\"a\": 6}\n");
  EXPECT_EQ(no_password.status, 1);
  EXPECT_NE(no_password.err.find("No password"), std::string::npos) << no_password.err;
  // The environment belongs to the whole test process, so the variable is removed before other
  // tests run.
  unsetenv("MVR_CREATE_TEST_PASSWORD");
  EXPECT_EQ(RunTool({"create", "--help"}).status, 0);
}

}  // namespace
}  // namespace mvrdb::testing
