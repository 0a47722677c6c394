// Names between the command line (UTF-8) and the file (the engine's code
// page, ISO-8859-1): what `mvrdb tables` prints can be typed into dump,
// schema and extract, in any letter case.
#include "tools/mvrdb/names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/core/code_page.h"
#include "tests/tools/table_fixture.h"

namespace mvrdb {
namespace {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;

const mvr::TMVRCodePage& Latin1() { return mvr::TMVRCodePage::ForName("ISO-8859-1"); }

TEST(MatchStoredNameTest, EnginesOwnLookupFirstThenEveryLetterOfTheCodePage) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    const char* opened;
  };
  const Case cases[] = {
      {"CAFE", {"cafe"}, "CAFE"},                      // the engine finds it as typed
      {"CAF\xC9", {"caf\xE9"}, "caf\xE9"},             // É and é
      {"caf\xE9", {"CAF\xC9", "CAF\xE9"}, "caf\xE9"},  // the engine's match wins over a later fold
      {"\xE0\xFE", {"\xC0\xDE"}, "\xC0\xDE"},          // à..þ against À..Þ
      {"\xF7", {"\xD7"}, "\xF7"},                      // ÷ and × are no letters
      {"\xFF", {"\xDF"}, "\xFF"},                      // ÿ has no capital in the code page
      {"nosuch", {"other"}, "nosuch"},                 // left to the engine to refuse
  };
  for (const auto& c : cases) EXPECT_EQ(MatchStoredName(c.name, c.stored, Latin1()), c.opened) << c.name;
}

TEST(StoredNameTest, TypedNamesTheCodePageCannotHoldAreUsageErrors) {
  EXPECT_EQ(StoredName("caf\xC3\xA9", "table", Latin1()), "caf\xE9");
  struct Case {
    const char* typed;
    const char* message;
  };
  const Case cases[] = {
      {"\xE4\xB8\xAD",
       "table name '\xE4\xB8\xAD' cannot be written in the database's code page (ISO-8859-1)"},
      {"caf\xE9", "table name 'caf\\xe9' cannot be written in the database's code page (ISO-8859-1)"},
  };
  for (const auto& c : cases) {
    try {
      StoredName(c.typed, "table", Latin1());
      ADD_FAILURE() << c.typed;
    } catch (const UsageError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

// A table café with the fields Été (INTEGER) and Photoé (BLOB), one record.
class NameRoundTripTest : public testing::TableDatabaseTest {
 protected:
  void SetUp() override {
    TableDatabaseTest::SetUp();
    CreateDatabase();
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "caf\xE9", [](mvr::TMVRTableMetadata& m) {
      m.Fields.AddField("\xC9t\xE9", 7);
      m.Fields.AddField("Photo\xE9", 31);
    });
    table.Begin();
    table.Set<std::int32_t>(0, 42);
    table.SetBlob(1, {'s', 'w', 'f'});
    table.Insert();
  }
};

TEST_F(NameRoundTripTest, TablesPrintsUtf8) {
  ToolRun run = RunTool({"tables", path});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "caf\xC3\xA9\n");
}

TEST_F(NameRoundTripTest, PrintedNameOpensTheTableInAnyCase) {
  for (const char* typed : {"caf\xC3\xA9", "CAF\xC3\x89", "Caf\xC3\xA9"}) {
    ToolRun dump = RunTool({"dump", path, typed});
    ASSERT_EQ(dump.status, kExitOk) << typed << dump.err;
    EXPECT_EQ(dump.out.rfind("{\"\xC3\x89t\xC3\xA9\": 42, ", 0), 0u) << dump.out;
    ToolRun schema = RunTool({"schema", path, typed});
    ASSERT_EQ(schema.status, kExitOk) << typed << schema.err;
    EXPECT_EQ(schema.out.rfind("Table caf\xC3\xA9 (id ", 0), 0u) << schema.out;
    EXPECT_NE(schema.out.find("\n  \xC3\x89t\xC3\xA9  "), std::string::npos) << schema.out;
  }
}

TEST_F(NameRoundTripTest, ExtractTakesTableAndFieldInUtf8) {
  const std::string out = path + ".out";
  ToolRun run = RunTool({"extract", path, "CAF\xC3\x89", "PHOTO\xC3\x89", "-o", out});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "swf");
}

TEST_F(NameRoundTripTest, NamesThatCannotBeStoredOrFoundSaySo) {
  ToolRun run = RunTool({"dump", path, "\xE4\xB8\xAD"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.err.rfind("mvrdb dump: table name '\xE4\xB8\xAD' cannot be written", 0), 0u) << run.err;
  run = RunTool({"extract", path, "caf\xC3\xA9", "\xE2\x82\xAC", "-o", path + ".out"});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_EQ(run.err.rfind("mvrdb extract: field name '\xE2\x82\xAC' cannot be written", 0), 0u) << run.err;
  // The engine's message names the table in its code page; it is shown in UTF-8.
  run = RunTool({"schema", path, "CAF\xC3\x89S"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 30396);
  EXPECT_NE(run.err.find("'CAF\xC3\x89S'"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace mvrdb
