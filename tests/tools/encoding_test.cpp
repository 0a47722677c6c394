// --encoding: the code page of a file's single-byte text, for every place
// the tools decode it (names, text fields) and for the collation.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/common/project_errors.h"
#include "tests/engine/disk/indexed_table_file.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_test_support.h"

namespace mvrdb {
namespace {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::TableBuilder;
using testing::ToolRun;

// The code points of a JSON string value starting at its opening quote.
std::u32string JsonStringValue(const std::string& json, std::size_t quote) {
  std::u32string out;
  for (std::size_t at = quote + 1; at < json.size() && json[at] != '"';) {
    const auto c = static_cast<unsigned char>(json[at]);
    if (c == '\\') {
      const char kind = json[at + 1];
      if (kind == 'u') {
        out += static_cast<char32_t>(std::stoul(json.substr(at + 2, 4), nullptr, 16));
        at += 6;
        continue;
      }
      out += kind == 'n' ? U'\n' : kind == 'r' ? U'\r' : kind == 't' ? U'\t' : static_cast<char32_t>(kind);
      at += 2;
      continue;
    }
    const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(json[at + k]) & 0x3F);
    out += code;
    at += static_cast<std::size_t>(length);
  }
  return out;
}

// Table 中文 (CP936 bytes) with the fields 名字 STRING(20) and 图 BLOB;
// the records 你好 and "a" with a GBK lead byte and no trail byte.
class EncodingTest : public testing::TableDatabaseTest {
 protected:
  static constexpr const char* kTableUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
  static constexpr const char* kFieldUtf8 = "\xE5\x90\x8D\xE5\xAD\x97";
  static constexpr const char* kBlobUtf8 = "\xE5\x9B\xBE";

  void MakeChinese() {
    CreateDatabase();
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "\xD6\xD0\xCE\xC4", [](mvr::TMVRTableMetadata& m) {
      m.Fields.AddField("\xC3\xFB\xD7\xD6", 2, 20);
      m.Fields.AddField("\xCD\xBC", 31);
    });
    table.Begin();
    table.SetText(0, "\xC4\xE3\xBA\xC3");
    table.SetBlob(1, {'s', 'w', 'f'});
    table.Insert();
    table.Begin();
    table.SetText(0, "a\x81");
    table.Insert();
  }
};

TEST_F(EncodingTest, NamesAndTextAreDecodedWithTheEncoding) {
  MakeChinese();
  const std::string table = kTableUtf8;
  const std::string field = kFieldUtf8;
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a part of the output
  };
  const Case cases[] = {
      {{"tables", path, "--encoding", "CP936"}, table + "\n"},
      {{"tables", path}, "\xC3\x96\xC3\x90\xC3\x8E\xC3\x84\n"},  // ÖÐÎÄ: the bytes as Latin-1
      {{"tables", path, "--json", "--encoding", "CP936"}, "{\"tables\": [{\"name\": \"" + table + "\""},
      {{"info", path, "--encoding", "CP936"}, "\n  " + table + "  id "},
      {{"info", path, "--json", "--encoding=CP936"}, "\"tables\": [{\"name\": \"" + table + "\""},
      {{"schema", path, table, "--encoding", "CP936"}, "\n  " + field + "  STRING(20)\n"},
      {{"schema", path, table, "--json", "--encoding", "CP936"}, "{\"table\": \"" + table + "\""},
      {{"dump", path, table, "--encoding", "CP936", "--limit", "1"},
       "{\"" + field + "\": \"\xE4\xBD\xA0\xE5\xA5\xBD\", \"" + kBlobUtf8 + "\": {\"size\": 3, "},
      // The lead byte without its trail byte reads as U+FFFD.
      {{"dump", path, table, "--encoding", "CP936", "--offset", "1"},
       "{\"" + field + "\": \"a\xEF\xBF\xBD\", \"" + kBlobUtf8 + "\": null}\n"},
      {{"verify", path, "--encoding", "CP936"}, table + ": 2 records on "},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.args);
    ASSERT_EQ(run.status, kExitOk) << c.args[0] << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << ::testing::PrintToString(c.args) << run.out;
  }
  const std::string out = path + ".out";
  ToolRun run = RunTool({"extract", path, table, kBlobUtf8, "--encoding", "CP936", "-o", out});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "swf");
  // Without the code page the typed name has no stored form.
  run = RunTool({"dump", path, table});
  EXPECT_EQ(run.status, kExitUsage);
  EXPECT_NE(run.err.find("cannot be written in the database's code page (ISO-8859-1)"), std::string::npos)
      << run.err;
}

// Field names typed in --where and --set are converted with the code page,
// as the table's name is: a name with Han characters selects and sets.
TEST_F(EncodingTest, FilterAndSetFieldNamesUseTheEncoding) {
  MakeChinese();
  const std::string table = kTableUtf8;
  const std::string field = kFieldUtf8;
  const std::string hello = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"dump", path, table, "--where", field + " = '" + hello + "'"},
       "{\"" + field + "\": \"" + hello + "\""},
      {{"dump", path, table, "--where", "\"" + field + "\" IS NOT NULL AND " + field + " <> 'x'"},
       "{\"" + field + "\": \"" + hello + "\""},
      {{"update", path, table, "--set", field + "='x'", "--where", field + " = '" + hello + "'"},
       "1 record updated\n"},
      {{"delete", path, table, "--where", field + " = 'x'"}, "1 record deleted\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--encoding", "CP936"});
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, kExitOk) << args[0] << ": " << run.err;
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << args[0] << ": " << run.out;
  }
  // Read as Latin-1 the stored name is other characters: no such field.
  ToolRun run = RunTool({"dump", path, "\xC3\x96\xC3\x90\xC3\x8E\xC3\x84", "--where", field + " IS NULL"});
  EXPECT_EQ(NativeCodeIn(run.err), mvr::project_errors::kFilterSyntax) << run.err;
  EXPECT_NE(run.err.find("no field '" + field + "'"), std::string::npos) << run.err;
  EXPECT_EQ(RunTool({"verify", path, "--encoding", "CP936"}).status, kExitOk);
}

// ISO-8859-1 maps every byte: each non-zero byte of a text value comes back
// as the character of its value. The zero byte ends a text, so it holds
// none: a text of it alone is empty, which the engine stores as null.
TEST_F(EncodingTest, Latin1DumpRoundTripsEveryByte) {
  CreateDatabase();
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "t", [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("s", 2, 255); });
    table.Begin();
    table.SetText(0, all);
    table.Insert();
    table.Begin();
    table.SetText(0, "");
    table.Insert();
  }
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--encoding", "ISO-8859-1"}}) {
    std::vector<std::string> args = {"dump", path, "t"};
    args.insert(args.end(), options.begin(), options.end());
    ToolRun run = RunTool(args);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    const std::size_t first = run.out.find("{\"s\": \"");
    const std::size_t second = run.out.find("\n{\"s\": null}\n");
    ASSERT_NE(second, std::string::npos) << run.out;
    const std::u32string text = JsonStringValue(run.out, first + 6);
    ASSERT_EQ(text.size(), 255u);
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(text[i], char32_t(i + 1)) << i;
  }
}

// Index names are typed in UTF-8 and looked up in the code page; the
// engine's messages naming the file's names are shown in that code page.
TEST_F(EncodingTest, IndexNamesAndMessagesUseTheEncoding) {
  mvr::TMVRFieldDefs fields;
  fields.AddField("id", 7);
  fields.AddField("\xC3\xFB\xD7\xD6", 2, 20);
  const std::vector<std::pair<std::int32_t, std::string>> rows = {
      {1, "\xD6\xD0"}, {2, "\xB0\xA2"}, {3, "\xD2\xBB"}, {4, "\xB1\xB1"}, {5, "\xC4\xE3"}};  // 中 阿 一 北 你
  mvr::testing::MakeIndexedTableFile(
      path, "\xD6\xD0\xCE\xC4", fields,
      [&](mvr::TMVRDiskTable& table) { testing::InsertIdNameRows(table, rows); },
      {{"\xCB\xF7\xD2\xFD", {{"\xC3\xFB\xD7\xD6"}}, 3, true, "zh", {}, "CP936"}});  // 索引 on 名字
  ToolRun run = RunTool({"dump", path, kTableUtf8, "--index", "\xE7\xB4\xA2\xE5\xBC\x95", "--encoding",
                         "CP936", "--collation", "zh"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(testing::DumpedIds(run.out), (std::vector<int>{2, 4, 5, 3, 1})) << run.out;  // a bei ni yi zhong
  run = RunTool({"schema", path, "\xE4\xB8\xAD\xE5\x9B\xBD", "--encoding", "CP936"});  // 中国: no such table
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), 30396);
  EXPECT_NE(run.err.find("'\xE4\xB8\xAD\xE5\x9B\xBD'"), std::string::npos) << run.err;
}

// The salvage report names each table in the code page, its control bytes
// escaped, never raw.
TEST_F(EncodingTest, RepairReportsTableNamesInTheEncoding) {
  CreateDatabase();
  {
    auto catalog = OpenForWriting();
    TableBuilder table(*catalog, "\xD6\xD0\x1B[2J",
                       [](mvr::TMVRTableMetadata& m) { m.Fields.AddField("n", 7); });
    table.Begin();
    table.Set<std::int32_t>(0, 1);
    table.Insert();
  }
  ToolRun run = RunTool({"repair", path, "--salvage", "--encoding", "CP936"});
  EXPECT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out, "\xE4\xB8\xAD\\x1b[2J: 1 records copied, 0 could not be read\nrepaired " + path + "\n");
}

TEST_F(EncodingTest, UnknownEncodingIsAUsageErrorOfEveryCommand) {
  MakeChinese();
  const std::vector<std::vector<std::string>> commands = {{"tables", path},
                                                          {"info", path},
                                                          {"schema", path, "t"},
                                                          {"dump", path, "t"},
                                                          {"extract", path, "t", "f", "-o", path + ".out"},
                                                          {"verify", path},
                                                          {"repair", path}};
  struct Case {
    const char* encoding;
    std::string message;
  };
  const Case cases[] = {
      {"NO-SUCH-CODE", "unknown encoding: NO-SUCH-CODE (an ICU code page name such as ISO-8859-1"},
      {"UTF-16", "not a byte-oriented encoding: UTF-16\n"},
      {"", "unknown encoding:  ("},
  };
  for (const auto& command : commands) {
    for (const Case& c : cases) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--encoding", c.encoding});
      ToolRun run = RunTool(args);
      EXPECT_EQ(run.status, kExitUsage) << command[0] << " " << c.encoding;
      EXPECT_EQ(run.err.rfind("mvrdb " + command[0] + ": " + c.message, 0), 0u) << run.err;
    }
  }
}

}  // namespace
}  // namespace mvrdb
