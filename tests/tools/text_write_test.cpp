// The commands that write text keys (import, update, delete, index add,
// repair)
// order them as the readers do: --collation over the --encoding code page,
// so that `dump` and `verify` given the same options find the trees in
// order. And text typed for a write is encoded into that code page, or
// refused with the caller's own code.
#include <gtest/gtest.h>

#include "engine/common/project_errors.h"
#include "tests/tools/table_fixture.h"
#include "tests/tools/tool_test_support.h"

namespace mvrdb {
namespace {

using testing::NativeCodeIn;
using testing::RunTool;
using testing::ToolRun;

// 阿 (pinyin a, GBK B0A2), 一 (yi, D2BB), 中 (zhong, D6D0): pinyin, code
// point and Latin-1 byte orders all differ.
constexpr const char* kA = "\xE9\x98\xBF";
constexpr const char* kYi = "\xE4\xB8\x80";
constexpr const char* kZhong = "\xE4\xB8\xAD";

class TextWriteTest : public testing::TableDatabaseTest {
 protected:
  // Table "t" (id INTEGER, name STRING(20)) with index ByName on name.
  void CreateIndexed() {
    ToolRun run =
        testing::CreateFromSchema(path, R"({"table": "t", "fields": [{"name": "id", "type": "INTEGER"},
        {"name": "name", "type": "STRING", "size": 20}],
        "indexes": [{"name": "ByName", "columns": [{"field": "name"}]}]})");
    ASSERT_EQ(run.status, kExitOk) << run.err;
  }

  std::string Line(int id, const std::string& name) {
    return "{\"id\": " + std::to_string(id) + ", \"name\": \"" + name + "\"}\n";
  }

  // The ids in the order of ByName as dump reads it with `options`.
  std::string IdsByName(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"dump", path, "t", "--index", "ByName"};
    args.insert(args.end(), options.begin(), options.end());
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitOk) << run.err;
    std::string ids;
    for (int id : testing::DumpedIds(run.out)) ids += std::to_string(id);
    return ids;
  }

  // verify with `options` finds the file sound and warns of nothing.
  void ExpectVerifiedClean(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"verify", path};
    args.insert(args.end(), options.begin(), options.end());
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, kExitOk) << run.out << run.err;
    EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
  }
};

struct OrderCase {
  const char* name;
  std::vector<std::string> options;
  const char* ids;        // ByName order of 1 阿, 2 一, 3 中, 4 x
  const char* ids_after;  // and once 4 is 中阿 and 2 gone
};

class TextWriteOrderTest : public TextWriteTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(TextWriteOrderTest, ImportedAndChangedKeysAreInTheReadersOrder) {
  CreateIndexed();
  const std::vector<std::string>& options = GetParam().options;
  std::vector<std::string> import = {"import", path, "t"};
  import.insert(import.end(), options.begin(), options.end());
  ToolRun run = RunTool(import, Line(1, kA) + Line(2, kYi) + Line(3, kZhong) + Line(4, "x"));
  ASSERT_EQ(run.status, kExitOk) << run.err;
  ExpectVerifiedClean(options);
  EXPECT_EQ(IdsByName(options), GetParam().ids);

  // Every writer that moves or removes entries finds them where they are.
  auto edit = [&](std::vector<std::string> args) {
    args.insert(args.end(), options.begin(), options.end());
    ToolRun edited = RunTool(args);
    EXPECT_EQ(edited.status, kExitOk) << args[0] << ": " << edited.err;
  };
  edit({"update", path, "t", "--set", std::string("name='") + kZhong + kA + "'", "--where", "id = 4"});
  edit({"delete", path, "t", "--where", std::string("name = '") + kYi + "'"});
  edit({"index", "add", path, "t", "ByName2", "--fields", "name;id"});
  ExpectVerifiedClean(options);
  EXPECT_EQ(IdsByName(options), GetParam().ids_after);
  // The rebuild of a repair builds the trees anew.
  edit({"repair", path, "--force"});
  ExpectVerifiedClean(options);
  EXPECT_EQ(IdsByName(options), GetParam().ids_after);
}

INSTANTIATE_TEST_SUITE_P(
    Collations, TextWriteOrderTest,
    ::testing::Values(OrderCase{"Cp936CodePoints", {"--encoding", "CP936"}, "4231", "341"},
                      OrderCase{"Cp936Pinyin", {"--encoding", "CP936", "--collation", "zh"}, "1234", "134"}),
    [](const auto& info) { return std::string(info.param.name); });

// A character the code page cannot hold is refused with the caller's code,
// never replaced: import names the line, a filter or --set literal is a
// filter error.
TEST_F(TextWriteTest, TextTheCodePageCannotHoldIsRefused) {
  CreateIndexed();
  const std::string smile = "\xF0\x9F\x98\x80";  // no GBK form
  ToolRun run = RunTool({"import", path, "t", "--encoding", "CP936"}, Line(1, kA) + Line(2, smile));
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_EQ(NativeCodeIn(run.err), mvr::project_errors::kInvalidTextValue) << run.err;
  EXPECT_NE(run.err.find("line 2: "), std::string::npos) << run.err;
  // Latin-1 holds no Han character either.
  run = RunTool({"import", path, "t"}, Line(1, kA));
  EXPECT_EQ(NativeCodeIn(run.err), mvr::project_errors::kInvalidTextValue) << run.err;
  EXPECT_NE(run.err.find("line 1: "), std::string::npos) << run.err;
  ASSERT_EQ(RunTool({"import", path, "t", "--encoding", "CP936"}, Line(1, kA)).status, kExitOk);

  const std::vector<std::vector<std::string>> refused = {
      {"dump", path, "t", "--encoding", "CP936", "--where", "name = '" + smile + "'"},
      {"delete", path, "t", "--encoding", "CP936", "--where", "name = '" + smile + "'"},
      {"update", path, "t", "--encoding", "CP936", "--set", "name='" + smile + "'", "--where", "id = 1"},
  };
  for (const auto& args : refused) {
    run = RunTool(args);
    EXPECT_NE(run.status, kExitOk) << args[0];
    EXPECT_NE(run.err.find("cannot hold"), std::string::npos) << args[0] << ": " << run.err;
    // --set's literal is part of the command line: a usage error.
    if (args[0] == "update") {
      EXPECT_EQ(run.status, kExitUsage) << run.err;
    } else {
      EXPECT_EQ(NativeCodeIn(run.err), mvr::project_errors::kFilterSyntax) << run.err;
    }
  }
  EXPECT_EQ(IdsByName({"--encoding", "CP936"}), "1");
}

}  // namespace
}  // namespace mvrdb
