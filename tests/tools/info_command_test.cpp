/*
 * Checks what the info command reports about a database file, as JSON and as text, and which exit
 * status goes with it. Each test creates a small database with two tables in its own temporary
 * folder, sometimes alters the file's bytes or length, then runs the tool on it. The cases cover a
 * plain file, one embedded in a larger file, an encrypted one, a shortened one and a missing one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/disk/database_catalog.h"
#include "tests/tools/tool_run.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {
namespace {

using testing::RunTool;
using testing::ToolRun;

class InfoCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the pattern has to be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "mvr_info_XXXXXX").string();
    dir = mkdtemp(pattern.data());
    path = (dir / "db.mvr").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The three numbers come back in the JSON as page_size 2048, extent_page_count 4 and
  // max_connections 50. The quotes in the second table name test the escaping. The catalog is
  // closed on return, before the tool opens the file.
  void Create(const mvr::TMVRPassword& password) {
    mvr::DatabaseCatalog::CreateDatabase(path, password, {2048, 4, 50});
    mvr::DatabaseCatalog catalog(path, password, false);
    catalog.AddTable("baby");
    catalog.AddTable("Say \"hi\"");
  }
  std::filesystem::path dir;
  std::string path;
};

TEST_F(InfoCommandTest, JsonHasExactlyTheDocumentedKeys) {
  Create({});
  ToolRun run = RunTool({"info", path, "--json"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  const std::string expected_prefix =
      "{\"base_offset\": 0, \"version\": 6.02, \"page_size\": 2048, \"extent_page_count\": 4, "
      "\"total_page_count\": ";
  EXPECT_EQ(run.out.rfind(expected_prefix, 0), 0u) << run.out;
  // regex_match has to cover the whole output, so an added, missing or reordered key fails. Page
  // numbers may vary, and the second table is only checked up to its table_id.
  std::regex shape(
      "\\{\"base_offset\": 0, \"version\": 6\\.02, \"page_size\": 2048, \"extent_page_count\": 4, "
      "\"total_page_count\": \\d+, \"last_used_page_no\": \\d+, \"commit_count\": 3, \"state\": 2, "
      "\"encrypted\": 0, \"cipher_id\": 0, \"cipher_name\": null, \"next_object_id\": 2, "
      "\"max_connections\": 50, \"truncated\": false, "
      "\"tables\": \\[\\{\"name\": \"baby\", \"table_id\": 1, \"metadata_start_page\": \\d+, "
      "\"state_start_page\": \\d+, \"locks_start_page\": \\d+\\}, \\{\"name\": \"Say \\\\\"hi\\\\\"\", "
      "\"table_id\": 2, .*\\}\\]\\}\n");
  EXPECT_TRUE(std::regex_match(run.out, shape)) << run.out;
}

TEST_F(InfoCommandTest, DatabaseInsideALargerFile) {
  Create({});
  // The database is read completely before the same path is opened again, because trunc empties
  // the file at once.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // 12345 is 6 pages of 2048 bytes plus 57, so the database does not start on a page boundary of
  // the outer file.
  out << std::string(12345, 'x') << bytes;
  // Closing writes out the buffered bytes before the tool reads the file.
  out.close();
  ToolRun run = RunTool({"info", path, "--json"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_EQ(run.out.rfind("{\"base_offset\": 12345, ", 0), 0u) << run.out;
}

TEST_F(InfoCommandTest, EncryptedFileNeedsThePassword) {
  Create({"open sesame", 2});
  setenv("MVR_INFO_TEST_PW", "open sesame", 1);
  ToolRun run = RunTool({"info", path, "--json", "--password-env", "MVR_INFO_TEST_PW"});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("\"encrypted\": 255, \"cipher_id\": 2, \"cipher_name\": \""), std::string::npos)
      << run.out;
  setenv("MVR_INFO_TEST_PW", "wrong", 1);
  run = RunTool({"info", path, "--password-env", "MVR_INFO_TEST_PW"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_NE(run.err.find("30445"), std::string::npos) << run.err;
  // With no password source the run fails with its own message, apart from the wrong password's
  // 30445, and not as a usage error.
  run = RunTool({"info", path});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_NE(run.err.find("No password was given"), std::string::npos) << run.err;
  unsetenv("MVR_INFO_TEST_PW");
}

// A file shorter than TotalPageCount pages still shows its header and
// tables, and says it is truncated with the exit status of a damaged file.
TEST_F(InfoCommandTest, TruncatedFileIsReportedAsDamaged) {
  Create({});
  // The full size is taken before the file is cut, because the messages below name both sizes.
  const std::int64_t whole = static_cast<std::int64_t>(std::filesystem::file_size(path));
  ToolRun run = RunTool({"info", path});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("State:              2 (consistent)\nFile size:          " + std::to_string(whole) +
                         " bytes\n"),
            std::string::npos)
      << run.out;
  // The last page goes; the catalog's own pages stay readable.
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(whole - 2048));
  // A file of 40960 bytes, for example, would give "file truncated: 38912 bytes, expected 40960".
  // The same words are expected in the State line and on the error output.
  const std::string damage =
      "file truncated: " + std::to_string(whole - 2048) + " bytes, expected " + std::to_string(whole);
  run = RunTool({"info", path});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_NE(run.out.find("State:              2 (consistent; " + damage + ")\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" bytes (truncated)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("baby  id 1"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "mvrdb info: " + path + ": " + damage + "\n");
  // The JSON is still written with its tables although the status is a failure, so a caller has to
  // look at the status or at the truncated key.
  run = RunTool({"info", path, "--json"});
  EXPECT_EQ(run.status, kExitFailure);
  EXPECT_NE(run.out.find(", \"truncated\": true, \"tables\": [{\"name\": \"baby\""), std::string::npos)
      << run.out;
}

TEST_F(InfoCommandTest, TextForPeopleAndUsageErrors) {
  Create({});
  ToolRun run = RunTool({"info", path});
  ASSERT_EQ(run.status, kExitOk) << run.err;
  EXPECT_NE(run.out.find("Page size:          2048"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("baby  id 1"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Encryption:         none"), std::string::npos) << run.out;
  // A missing argument and an unknown option are usage errors, while --help succeeds without a
  // file. A path that does not exist is a failure, since the command line itself was valid.
  EXPECT_EQ(RunTool({"info"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"info", path, "--bogus"}).status, kExitUsage);
  EXPECT_EQ(RunTool({"info", "--help"}).status, kExitOk);
  ToolRun missing = RunTool({"info", (dir / "none").string()});
  EXPECT_EQ(missing.status, kExitFailure);
  EXPECT_NE(missing.err.find("30364"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace mvrdb
