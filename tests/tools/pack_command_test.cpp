/*
 * Packs movie files into database files with the pack command, reads them back with extract and
 * compares the bytes, over ciphers, compression algorithms, sizes and page sizes. The fixture
 * keeps the movie, the packed file and the extracted file in one scratch folder, whose listing
 * shows whether a run left anything extra behind. Other tests pin the wording and status of
 * refusals, the repair of a packed file, and the exact stored bytes through digests. The last test
 * drives ProgressBar directly on string streams.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "engine/core/page_header.h"
#include "engine/disk/database_catalog.h"
#include "tests/engine/disk/disk_test_support.h"
#include "tests/tools/tool_run.h"
#include "tools/mvrdb/command.h"
#include "tools/mvrdb/engine_session.h"

namespace mvrdb {
namespace {

using testing::RunTool;
using testing::ToolRun;

// Only the presence of the variable counts; an empty value also selects the smaller sizes.
bool Sanitized() { return std::getenv("MVR_SANITIZED_RUN") != nullptr; }

// Movie-like bytes: the uncompressed movie signature, then runs of
// structure with noise, so every algorithm works.
std::vector<std::uint8_t> MovieBytes(std::size_t size, std::uint32_t seed) {
  // In each 64 bytes the first 40 repeat the block number and the other 24 are noise: byte 130 is
  // 2, since 130 / 64 is 2 and 130 % 64 is below 40, while byte 170 is noise, at place 42 of its
  // block. The same size and seed give the same bytes, so tests can rebuild the input instead of
  // keeping it.
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = (i % 64 < 40) ? static_cast<std::uint8_t>(i / 64) : static_cast<std::uint8_t>(state >> 24);
  }
  // Below three bytes there is no room for the signature, so such input does not count as a movie
  // and needs --any-content.
  if (size >= 3) std::memcpy(bytes.data(), "FWS", 3);
  return bytes;
}

// FNV-1a over a packed file with every page's version field taken as 0: the
// versions start from a random number in each process; all else is fixed by
// the input and the options.
std::uint64_t PackedDigest(const std::string& file) {
  std::vector<std::uint8_t> bytes = mvr::testing::ReadAll(file);
  std::int64_t first = 0;
  std::int64_t page_size = 0;
  {
    // Opened only to learn where the pages start and how large they are. The empty password means
    // that this works for files packed with --plain. The bytes to be hashed were read before this,
    // so opening the file cannot alter them.
    mvr::DatabaseCatalog catalog(file, mvr::TMVRPassword{}, true);
    first = catalog.PageManager().FirstPageOffset();
    page_size = catalog.PageManager().PageSize();
  }
  // Visits whole pages only. The bytes before the first page are not masked and go into the hash
  // as they are, so a change in the file header changes the digest too.
  for (std::int64_t at = first; at + page_size <= static_cast<std::int64_t>(bytes.size()); at += page_size) {
    std::memset(bytes.data() + at + mvr::page_header::kVersionOffset, 0, 4);
  }
  std::uint64_t hash = 14695981039346656037ull;
  // The multiplication wraps modulo 2^64, as FNV-1a requires.
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// Each test gets its own scratch folder and path names, but no files: a test writes movie_ itself
// before packing. Both password variables are set here; MVR_PACK_EMPTY exists so that an empty
// password can be told from none.
class PackCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("MVR_PACK_PASSWORD", "abc123def4567", 1);
    setenv("MVR_PACK_EMPTY", "", 1);
    movie_ = scratch_.File("movie.swf");
    out_ = scratch_.File("ya.rar");
    extracted_ = scratch_.File("back.swf");
  }
  ToolRun Pack(const std::vector<std::string>& options) {
    std::vector<std::string> args{"pack", out_, movie_};
    args.insert(args.end(), options.begin(), options.end());
    return RunTool(args);
  }
  // Asks for table baby and field flash, the place where pack stores the movie; callers add only
  // password or record options.
  ToolRun Extract(const std::vector<std::string>& options) {
    std::vector<std::string> args{"extract", out_, "baby", "flash", "-o", extracted_};
    args.insert(args.end(), options.begin(), options.end());
    return RunTool(args);
  }
  // Lists the folder that holds the packed file. The names are sorted because directory iteration
  // has no fixed order, and the tests compare the whole list to catch leftover temporary files.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(out_).parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  mvr::testing::ScratchDir scratch_;
  std::string movie_;
  std::string out_;
  std::string extracted_;
};

// Every cipher with one algorithm per instance, at 0 bytes, 1 byte and 3 MiB
// (256 KiB under the sanitizers), so ctest runs the algorithms side by side.
class PackMatrixTest : public PackCommandTest, public ::testing::WithParamInterface<const char*> {};

// Makes 3 * 8 = 24 round trips per algorithm. From the second one on the packed file already
// exists, hence --force.
TEST_P(PackMatrixTest, RoundTripsEveryCipher) {
  const std::string algorithm = GetParam();
  const std::size_t large = Sanitized() ? (256 << 10) : (3 << 20);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, large}) {
    std::vector<std::uint8_t> movie = MovieBytes(size, static_cast<std::uint32_t>(size));
    mvr::testing::WriteAll(movie_, movie);
    for (int cipher = 0; cipher < 8; ++cipher) {
      SCOPED_TRACE(std::to_string(size) + " bytes, cipher " + std::to_string(cipher) + ", " + algorithm);
      // Fewer bytes than a movie signature are stored only on request.
      ToolRun pack = Pack({"--force", "--cipher", std::to_string(cipher), "--compression", algorithm,
                           "--password-env", "MVR_PACK_PASSWORD", "--any-content"});
      ASSERT_EQ(pack.status, 0) << pack.err;
      ToolRun extract = Extract({"--password-env", "MVR_PACK_PASSWORD"});
      ASSERT_EQ(extract.status, 0) << extract.err;
      EXPECT_EQ(mvr::testing::ReadAll(extracted_), movie);
    }
  }
  // After all these replacements only the three named files may remain.
  EXPECT_EQ(Files(), (std::vector<std::string>{"back.swf", "movie.swf", "ya.rar"}));
}

// The algorithm's name becomes the end of the test's name, so one algorithm can be picked with a
// filter. Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Algorithms, PackMatrixTest, ::testing::Values("ZLIB", "BZIP", "PPM", "NONE"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(PackCommandTest, LargeMovieRoundTrips) {
  std::vector<std::uint8_t> movie = MovieBytes(Sanitized() ? (8 << 20) : (64 << 20), 64);
  mvr::testing::WriteAll(movie_, movie);
  ASSERT_EQ(Pack({"--cipher", "Rijndael_256", "--mode", "6", "--password-env", "MVR_PACK_PASSWORD"}).status,
            0);
  ToolRun extract = Extract({"--password-env", "MVR_PACK_PASSWORD"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  // Compared as a single boolean, so a mismatch reports just false and not the contents of two
  // vectors of many megabytes.
  EXPECT_TRUE(mvr::testing::ReadAll(extracted_) == movie);
}

// Neither command gets a password option here. The page size and mode differ from the other round
// trips, and extract is not told any of them.
TEST_F(PackCommandTest, PlainFileNeedsNoPassword) {
  mvr::testing::WriteAll(movie_, MovieBytes(5000, 1));
  ASSERT_EQ(Pack({"--plain", "--page-size", "1024", "--compression", "BZIP", "--mode", "9"}).status, 0);
  ASSERT_EQ(Extract({}).status, 0);
  EXPECT_EQ(mvr::testing::ReadAll(extracted_), MovieBytes(5000, 1));
}

TEST_F(PackCommandTest, WrongPasswordOnExtractFailsWith30445) {
  mvr::testing::WriteAll(movie_, MovieBytes(100, 1));
  ASSERT_EQ(Pack({"--password-env", "MVR_PACK_PASSWORD"}).status, 0);
  // The file was packed with a different password, so this one must be refused when the database
  // is opened, before any field is looked up.
  setenv("MVR_PACK_OTHER", "zzz", 1);
  ToolRun run = Extract({"--password-env", "MVR_PACK_OTHER"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot open database - incorrect password - Native error: 30445\n");
}

TEST_F(PackCommandTest, BadInputIsRefusedAndLeavesNothingBehind) {
  mvr::testing::WriteAll(movie_, MovieBytes(100, 1));
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string message;
  };
  // Bad option values and conflicting options give status 2, while a missing or empty password
  // gives 1. Cipher 8 is refused here, although the cipher command accepts it and copies the data.
  const std::vector<Case> cases = {
      {{"--cipher", "8", "--password-env", "MVR_PACK_PASSWORD"},
       2,
       "--cipher needs one of the eight ciphers"},
      {{"--cipher", "Enigma", "--password-env", "MVR_PACK_PASSWORD"}, 2, "--cipher needs one of the eight"},
      {{"--compression", "LZMA", "--password-env", "MVR_PACK_PASSWORD"}, 2, "--compression needs ZLIB"},
      {{"--mode", "0", "--password-env", "MVR_PACK_PASSWORD"},
       2,
       "option --mode needs an integer from 1 to 9"},
      {{"--page-size", "100", "--password-env", "MVR_PACK_PASSWORD"},
       2,
       "option --page-size needs an integer"},
      {{"--password-env", "MVR_PACK_EMPTY"}, 1, "An empty password is refused"},
      {{}, 1, "No password was given"},
      {{"--plain", "--cipher", "1"}, 2, "--plain and --cipher exclude each other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ToolRun run = Pack(c.options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The folder must hold just the input after each refusal, with neither an output nor a
    // temporary file.
    EXPECT_EQ(Files(), std::vector<std::string>{"movie.swf"});
  }
  // A movie that does not exist is a failure, status 1, since the command line is correct.
  ToolRun missing = RunTool({"pack", out_, scratch_.File("none.swf"), "--plain"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(Files(), std::vector<std::string>{"movie.swf"});
}

// Only a movie is packed unless any content is asked for; a refusal comes
// before the password is asked for and leaves nothing behind.
TEST_F(PackCommandTest, InputThatIsNotAMovieNeedsAnyContent) {
  mvr::testing::WriteAll(movie_, MovieBytes(100, 1));
  // Makes a real packed file to serve as the last input below: a database offered as a movie must
  // be refused like other content.
  ASSERT_EQ(RunTool({"pack", scratch_.File("database.rar"), movie_, "--plain"}).status, 0);
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* what;
  };
  const Case cases[] = {
      {{}, "an empty file"},
      {{'F', 'W'}, "two bytes of a signature"},
      {{'f', 'w', 's', 1}, "a signature in lower case"},
      {mvr::testing::ReadAll(scratch_.File("database.rar")), "a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mvr::testing::WriteAll(movie_, c.bytes);
    ToolRun run = Pack({"--password-env", "MVR_PACK_PASSWORD"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "'" + movie_ +
                           "' is not a movie (it does not start with FWS, CWS or ZWS); use --any-content to "
                           "store it anyway\n");
    EXPECT_FALSE(std::filesystem::exists(out_));
    // The same bytes must go in and come back unchanged once --any-content is given, even when
    // there are none.
    ASSERT_EQ(Pack({"--password-env", "MVR_PACK_PASSWORD", "--any-content", "--force"}).status, 0);
    ASSERT_EQ(Extract({"--password-env", "MVR_PACK_PASSWORD"}).status, 0);
    EXPECT_EQ(mvr::testing::ReadAll(extracted_), c.bytes);
    // The next round checks that a refusal creates no output, so the one just made has to go.
    std::filesystem::remove(out_);
  }
  for (const char* signature : {"FWS", "CWS", "ZWS"}) {
    SCOPED_TRACE(signature);
    // The three signatures differ only in their first letter. Four bytes are enough, because only
    // the start is checked and the rest need not form a valid movie.
    mvr::testing::WriteAll(movie_, {std::uint8_t(signature[0]), 'W', 'S', 9});
    EXPECT_EQ(Pack({"--plain", "--force"}).status, 0);
  }
}

// What cannot be read or written is named with the system's reason.
TEST_F(PackCommandTest, UnusableMovieOrFolderSaysWhy) {
  mvr::testing::WriteAll(movie_, MovieBytes(100, 1));
  const std::string folder = scratch_.File("folder");
  std::filesystem::create_directory(folder);
  struct Case {
    std::string out;
    std::string movie;
    std::string err;
  };
  // The first two rows fail on the input, the last two on the output's folder. The last one uses
  // the movie file as if it were a folder, which gives a different system reason than a missing
  // one. Only the output errors carry a native error number.
  const Case cases[] = {
      {out_, folder, "Movie '" + folder + "' is a directory, not a file\n"},
      {out_, scratch_.File("none.swf"),
       "Cannot open movie '" + scratch_.File("none.swf") + "': No such file or directory\n"},
      {scratch_.File("missing/ya.rar"), movie_,
       "Cannot create a file in the folder of '" + scratch_.File("missing/ya.rar") +
           "': No such file or directory - Native error: 30960\n"},
      {movie_ + "/ya.rar", movie_,
       "Cannot create a file in the folder of '" + movie_ +
           "/ya.rar': Not a directory - Native error: 30960\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ToolRun run = RunTool({"pack", c.out, c.movie, "--plain"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "movie.swf"}));
}

TEST_F(PackCommandTest, ExistingOutputNeedsForce) {
  mvr::testing::WriteAll(movie_, MovieBytes(100, 1));
  // Three bytes that are no database: pack must refuse because the file exists, whatever it holds,
  // and leave them untouched.
  mvr::testing::WriteAll(out_, {1, 2, 3});
  ToolRun run = Pack({"--password-env", "MVR_PACK_PASSWORD"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "'" + out_ + "' exists; use --force to replace it\n");
  EXPECT_EQ(mvr::testing::ReadAll(out_), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(Pack({"--force", "--password-env", "MVR_PACK_PASSWORD"}).status, 0);
}

// OUT must be a regular file other than MOVIE, with --force or without;
// whatever is refused stays as it was.
TEST_F(PackCommandTest, OutThatIsNotAReplaceableFileIsRefused) {
  mvr::testing::WriteAll(movie_, MovieBytes(100, 1));
  const std::string folder = scratch_.File("folder");
  std::filesystem::create_directory(folder);
  const std::string link = scratch_.File("link");
  std::filesystem::create_symlink(movie_, link);
  const std::string hard_link = scratch_.File("hard");
  std::filesystem::create_hard_link(movie_, hard_link);
  const std::string not_regular = "' is not a regular file; it is not replaced - Native error: 30958\n";
  struct Case {
    std::string out;
    std::string err;
  };
  // The symbolic link is refused as not regular although it points to a regular file. The hard
  // link is a regular file, so it is caught only by being the same file as the movie.
  const Case cases[] = {
      {folder, "'" + folder + not_regular},
      {link, "'" + link + not_regular},
      {movie_, "'" + movie_ + "' and '" + movie_ + "' are the same file - Native error: 30959\n"},
      {hard_link, "'" + hard_link + "' and '" + movie_ + "' are the same file - Native error: 30959\n"},
  };
  for (const Case& c : cases) {
    for (bool force : {false, true}) {
      // Without --force the two same-file rows stop earlier, at the message that the file exists,
      // so their expected text applies only with --force. The folder and the link give the same
      // error either way.
      if (!force && c.err.find("30959") != std::string::npos) continue;  // "exists; use --force"
      SCOPED_TRACE(c.out + (force ? " --force" : ""));
      std::vector<std::string> args = {"pack", c.out, movie_, "--plain"};
      if (force) args.push_back("--force");
      ToolRun run = RunTool(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, c.err);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Replacing the output through the hard link or under the movie's own name would have destroyed
  // the input, so its bytes are checked as well.
  EXPECT_EQ(mvr::testing::ReadAll(movie_), MovieBytes(100, 1));
  EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "hard", "link", "movie.swf"}));
}

TEST_F(PackCommandTest, RepairKeepsThePackedMovie) {
  std::vector<std::uint8_t> movie = MovieBytes(300000, 5);
  mvr::testing::WriteAll(movie_, movie);
  ASSERT_EQ(
      Pack({"--cipher", "Twofish_256", "--compression", "PPM", "--password-env", "MVR_PACK_PASSWORD"}).status,
      0);
  mvr::testing::PatchValue<std::uint8_t>(out_, 42, 1);  // not closed cleanly
  // Repair has to open the encrypted file, so it needs the password the file was packed with. The
  // extraction afterwards uses it again, which shows that the repaired file kept its encryption.
  ToolRun repair = RunTool({"repair", out_, "--password-env", "MVR_PACK_PASSWORD"});
  ASSERT_EQ(repair.status, 0) << repair.err;
  EXPECT_EQ(repair.out, "repaired " + out_ + "\n");
  ASSERT_EQ(Extract({"--password-env", "MVR_PACK_PASSWORD"}).status, 0);
  EXPECT_EQ(mvr::testing::ReadAll(extracted_), movie);
  EXPECT_EQ(Files(), (std::vector<std::string>{"back.swf", "movie.swf", "ya.rar"}));
}

// The stored layout of each kind of value, as the file bytes show it: a
// value sharing a page, a large value whose page list follows its bytes, one
// whose list needs pages of its own, uncompressed and compressed. (The
// digests changed once, when creating a table became one commit: the
// header's CommitCount is one lower; every other byte is as before.)
TEST_F(PackCommandTest, PackedBytesAreFixedByTheInputAndOptions) {
  struct Case {
    std::size_t size;
    std::vector<std::string> options;
    std::uint64_t digest;
  };
  // The digests are expected results, not derived here: a mismatch means that the same input and
  // options now give different bytes in the file. Input size, compression and page size are chosen
  // together, because they decide which layout a value gets.
  const Case cases[] = {
      {3000, {"--compression", "NONE"}, 4169567305193995137ull},
      {4000, {"--compression", "NONE", "--page-size", "4096"}, 16264316575680871119ull},
      {250000, {"--compression", "ZLIB", "--mode", "6", "--page-size", "1024"}, 206672278387498892ull},
      {300000, {"--compression", "NONE", "--page-size", "512"}, 2067100454337905247ull},
      {700000, {"--compression", "BZIP", "--mode", "9"}, 1087461023068062379ull},
      // 100 pages of 472 data bytes filled exactly: the list starts a page.
      {47168, {"--compression", "NONE", "--page-size", "512"}, 15632530184190104123ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes");
    mvr::testing::WriteAll(movie_, MovieBytes(c.size, 9));
    std::vector<std::string> options = c.options;
    // Packing must be plain, as PackedDigest opens the file with an empty password, and --force
    // replaces the file of the round before.
    options.insert(options.end(), {"--plain", "--force"});
    ToolRun run = Pack(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(PackedDigest(out_), c.digest);
  }
}

TEST_F(PackCommandTest, ExtractGoesThroughTheComponentsOnRealFiles) {
  mvr::testing::WriteAll(movie_, MovieBytes(100, 1));
  ASSERT_EQ(Pack({"--password-env", "MVR_PACK_PASSWORD"}).status, 0);
  ToolRun run =
      RunTool({"extract", out_, "baby", "flashy", "-o", extracted_, "--password-env", "MVR_PACK_PASSWORD"});
  // A missing field is named together with its table and without a native error number, unlike the
  // missing table below.
  EXPECT_EQ(run.err, "baby: Field 'flashy' not found\n");
  run = RunTool({"extract", out_, "babe", "flash", "-o", extracted_, "--password-env", "MVR_PACK_PASSWORD"});
  EXPECT_EQ(run.err, "Table 'babe' not exists. - Native error: 30396\n");
  // Pack stores one record, so 2 is the first number past the end.
  run = Extract({"--record", "2", "--password-env", "MVR_PACK_PASSWORD"});
  EXPECT_EQ(run.err, "Record 2 does not exist: table 'baby' has 1 records\n");
}

// The bar is drawn before any byte is read, and the last steps, which move
// no bytes, are named instead of leaving the bar at 100% with no word.
TEST(PackProgressTest, StartsAtOnceAndNamesTheFinalSteps) {
  std::istringstream in;
  std::ostringstream out, err;
  CommandIo io{in, out, err, true};
  // The total is 200, so the two updates below draw 0% and 100%.
  ProgressBar progress(io, 200, 0);
  progress.Update(0);
  progress.Update(200);
  progress.Stage("syncing to disk");
  progress.Stage("done");
  progress.Finish();
  // Each drawing starts with a carriage return to overwrite the line before; the bar is 25
  // characters wide.
  const std::string full = "\r[" + std::string(25, '#') + "] 100%";
  // " syncing to disk" has 16 characters and " done" has 5, so 11 spaces must follow to wipe out
  // the rest of the longer word. The newline comes only from Finish, which leaves the full bar on
  // the screen.
  EXPECT_EQ(err.str(), "\r[" + std::string(25, ' ') + "] 0%" + full + full + " syncing to disk" + full +
                           " done" +
                           std::string(std::strlen(" syncing to disk") - std::strlen(" done"), ' ') + "\n");
}

}  // namespace
}  // namespace mvrdb
