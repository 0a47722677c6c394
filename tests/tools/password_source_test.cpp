/*
 * Exercises password lookup from an environment variable, a file and a terminal at two levels. The
 * first fixture calls ReadPassword in the test process over string streams, with ErrorOf turning
 * exceptions into text so that messages can be compared exactly. The second packs an encrypted
 * database in SetUp and drives the built mvrdb program on a pseudo-terminal, where Run matches
 * typed answers to prompts and the tests compare the transcript. Both levels share the process
 * environment, so a variable is set just before the step that needs it and unset afterwards. The
 * last test forks by hand because it must look at the program while it is still running.
 */
#include "tools/mvrdb/password_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/engine/disk/disk_test_support.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/tools/tool_run.h"

namespace mvrdb {
namespace {

// Carries no "usage: " prefix, so comparing it with ErrorOf also pins down that the exception is
// not a UsageError. The terminal tests expect the same text plus a newline as the whole of stderr.
const std::string kNoPassword =
    "No password was given: use --password-env VAR or --password-file FILE, or run on a terminal";

// A scratch directory for password files and a clean test variable.
class PasswordSourceTest : public ::testing::Test {
 protected:
  static constexpr const char* kVar = "MVRDB_TEST_PASSWORD";

  void SetUp() override {
    std::string name_template = (std::filesystem::temp_directory_path() / "mvrdb-pw-XXXXXX").string();
    // mkdtemp replaces the X characters inside the buffer it is given, so it needs the string's
    // own writable storage, and the path is complete only after the call.
    ASSERT_NE(::mkdtemp(name_template.data()), nullptr);
    dir_ = name_template;
    ::unsetenv(kVar);
  }
  void TearDown() override {
    ::unsetenv(kVar);
    std::filesystem::remove_all(dir_);
  }

  // Reuses one file name, so a second call replaces the contents and mode of the first. Using
  // chmod instead of a creation mode keeps the umask from clearing bits that a test wants set.
  std::string MakeFile(const std::string& contents, mode_t mode) {
    std::string path = (dir_ / "password").string();
    // The temporary stream closes at the end of this statement, which puts the bytes in the file
    // before the mode changes and before anything reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
    ::chmod(path.c_str(), mode);
    return path;
  }

  // Goes through PasswordOptions and ArgParser like a command line would, so option spelling is
  // tested together with the lookup. The input stream is empty: a password cannot come from there.
  std::string Read(const std::vector<std::string>& args) {
    ArgParser parser(PasswordOptions(), {});
    parser.Parse(args);
    std::istringstream in;
    std::ostringstream out, err;
    CommandIo io{in, out, err, false};
    return ReadPassword(parser, io);
  }

  std::string ErrorOf(const std::vector<std::string>& args) {
    // Handlers are tried from top to bottom, so a UsageError gets its prefix even if it is a
    // runtime_error as well. Other exception types escape and fail the test.
    try {
      Read(args);
    } catch (const UsageError& e) {
      return std::string("usage: ") + e.what();
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    // Returned when a password was read without complaint; it matches none of the expected
    // messages, so a missing error shows up as a failed comparison.
    return "no error";
  }

  std::filesystem::path dir_;
};

TEST_F(PasswordSourceTest, FromAnEnvironmentVariable) {
  ::setenv(kVar, "s3cret \xE4\xFF", 1);
  // The last two bytes are not valid UTF-8, so equality here means that the value passes through
  // without conversion.
  EXPECT_EQ(Read({"--password-env", kVar}), "s3cret \xE4\xFF");
  ::setenv(kVar, "", 1);
  EXPECT_EQ(Read({"--password-env", kVar}), "") << "a set but empty variable is an empty password";
}

TEST_F(PasswordSourceTest, UnsetVariableIsAnError) {
  EXPECT_EQ(ErrorOf({"--password-env", kVar}), std::string("Environment variable ") + kVar + " is not set");
}

TEST_F(PasswordSourceTest, FileContentsWithOneTrailingNewlineDropped) {
  struct Case {
    std::string contents;
    std::string expected;
  };
  // At most one "\n" goes: "abc\n\n" keeps its first newline and "a b\r\n" keeps the "\r". The
  // last case gives its length of 6 explicitly, because building the string from a plain literal
  // would stop at the zero byte after four bytes.
  const Case cases[] = {
      {"abc\n", "abc"},
      {"abc", "abc"},
      {"abc\n\n", "abc\n"},
      {"a b\r\n", "a b\r"},
      {"\n", ""},
      {"", ""},
      {std::string("\x80\xC3\xA9\xFF\0x", 6), std::string("\x80\xC3\xA9\xFF\0x", 6)},
  };
  for (const auto& c : cases) {
    const std::string path = MakeFile(c.contents, 0600);
    EXPECT_EQ(Read({"--password-file", path}), c.expected);
    // The joined form --password-file=PATH must behave like the two-argument form.
    EXPECT_EQ(Read({"--password-file=" + path}), c.expected);
  }
}

TEST_F(PasswordSourceTest, FilesOthersCanReachAreRefused) {
  // Apart from 0644, these modes grant a single permission beyond the owner's: 0640 group read,
  // 0604 others read, 0602 others write, 0620 group write. Checking the bits one at a time shows
  // that none is overlooked.
  for (mode_t mode : {0644, 0640, 0604, 0602, 0620}) {
    const std::string path = MakeFile("pw\n", mode);
    EXPECT_EQ(ErrorOf({"--password-file", path}),
              "Password file '" + path +
                  "' must be a regular file owned by you that others can neither read nor write")
        << std::oct << mode;
  }
  // Owner read alone is enough. This mode comes last because MakeFile reopens the same file for
  // writing, which an ordinary user could not do once it is 0400.
  const std::string path = MakeFile("pw\n", 0400);
  EXPECT_EQ(Read({"--password-file", path}), "pw");
}

TEST_F(PasswordSourceTest, LinksFifosAndMissingFilesAreRefused) {
  // The target would be accepted under its own name, so the refusal below can come only from the
  // path being a symbolic link.
  const std::string target = MakeFile("pw", 0600);
  const std::string link = (dir_ / "link").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // rfind with position 0 is a "starts with" test; the system's reason after the path is left
  // open.
  EXPECT_EQ(ErrorOf({"--password-file", link}).rfind("Cannot open password file '" + link + "'", 0), 0u);
  const std::string fifo = (dir_ / "fifo").string();
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here, so
  // this case also shows that the refusal arrives without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(ErrorOf({"--password-file", fifo}).find("must be a regular file"), std::string::npos);
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(ErrorOf({"--password-file", missing}),
            "Cannot open password file '" + missing + "': No such file or directory");
}

TEST_F(PasswordSourceTest, WithoutOptionsOrTerminalNoPasswordIsGiven) { EXPECT_EQ(ErrorOf({}), kNoPassword); }

TEST_F(PasswordSourceTest, OwnProcessTakesTheVariableOutOfItsEnvironment) {
  // The variable is set again in each pass because the pass with own_process true removes it. With
  // false it must survive, so code that calls ReadPassword inside a larger process keeps its
  // environment.
  for (bool own_process : {false, true}) {
    SCOPED_TRACE(own_process);
    ::setenv(kVar, "s3cret", 1);
    ArgParser parser(PasswordOptions(), {});
    parser.Parse({"--password-env", kVar});
    std::istringstream in;
    std::ostringstream out, err;
    CommandIo io{in, out, err, false, own_process};
    EXPECT_EQ(ReadPassword(parser, io), "s3cret");
    EXPECT_EQ(::getenv(kVar) == nullptr, own_process);
  }
}

TEST_F(PasswordSourceTest, BothSourcesAtOnceAreAUsageError) {
  ::setenv(kVar, "x", 1);
  // Both sources are usable on their own, so the combination is the sole reason for the error.
  EXPECT_EQ(ErrorOf({"--password-env", kVar, "--password-file", MakeFile("y", 0600)}),
            "usage: give only one of --password-env and --password-file");
}

const std::string kMvrdb = std::string(MVR_BINARY_DIR) + "/bin/mvrdb";
// The line break after "Password: " is part of the transcript although the typed characters are
// not: they are read without echo, and the cursor still has to leave the prompt line.
const std::string kPrompt = "Database authentication\nPassword: \n";
const std::string kRetry = "Incorrect password, try again.\n";
constexpr const char* kRight = "right pw";

// One answer on the terminal: wait for the next `label`, then type `typed`.
struct Answer {
  std::string label;
  std::string typed;
};

// An encrypted content database (password kRight) and the real mvrdb run on
// a pseudo-terminal against it.
class PasswordTerminalTest : public ::testing::Test {
 protected:
  static constexpr const char* kVar = "MVRDB_TERMINAL_TEST_PW";

  // Packs the database through the variable and unsets it at once, so that later runs of mvrdb do
  // not inherit the right password.
  void SetUp() override {
    movie_ = scratch_.File("movie.swf");
    file_ = scratch_.File("ya.rar");
    std::ofstream(movie_, std::ios::binary) << "FWS and some movie bytes";
    ::setenv(kVar, kRight, 1);
    ASSERT_EQ(testing::RunTool({"pack", file_, movie_, "--password-env", kVar}).status, kExitOk);
    ::unsetenv(kVar);
  }

  // One argument list per command that opens the database, shared by the terminal tests and the
  // test without a terminal, so a new opening command added here gets both checks.
  std::vector<std::vector<std::string>> OpeningCommands() const {
    return {{"info", file_},         {"tables", file_},
            {"verify", file_},       {"schema", file_, "baby"},
            {"dump", file_, "baby"}, {"extract", file_, "baby", "flash", "-o", scratch_.File("out.swf")},
            {"repair", file_}};
  }

  // Runs mvrdb ARGS on `terminal`, giving the answers in turn; its exit status.
  static int Run(test_support::PseudoTerminal& terminal, const std::vector<std::string>& args,
                 const std::vector<Answer>& answers, const std::string& stdin_path = {}) {
    terminal.StartProgram(kMvrdb, args, stdin_path);
    // Counts the answers given so far for a label. The second "Password: " answer passes 2 to
    // WaitFor; passing 1 again would be met by the first prompt, which is still in the output, and
    // the text would be typed too early.
    std::map<std::string, int> seen;
    for (const Answer& answer : answers) {
      if (!terminal.WaitFor(answer.label, ++seen[answer.label])) {
        ADD_FAILURE() << "no prompt '" << answer.label << "' in: " << terminal.Output();
        // Leaves the loop rather than the function, so the program's exit is still waited for
        // after a missing prompt.
        break;
      }
      terminal.Type(answer.typed);
    }
    return terminal.Wait();
  }

  mvr::testing::ScratchDir scratch_;
  std::string movie_;
  std::string file_;
};

TEST_F(PasswordTerminalTest, EveryOpeningCommandAsksAndRetriesTheSameWay) {
  // One wrong answer leads to a second prompt. After the third wrong answer there is no retry
  // line, so the three-try transcript ends with a prompt.
  const std::string wrong_then_right = kPrompt + kRetry + kPrompt;
  const std::string three_wrong = kPrompt + kRetry + kPrompt + kRetry + kPrompt;
  for (const auto& args : OpeningCommands()) {
    SCOPED_TRACE(args[0]);
    {
      // Each run gets a terminal of its own, since the transcripts are compared from the first
      // character.
      test_support::PseudoTerminal terminal;
      EXPECT_EQ(Run(terminal, args, {{"Password: ", "wrong\n"}, {"Password: ", std::string(kRight) + "\n"}}),
                kExitOk);
      // Compares just the beginning, because each command prints its own result after the prompts.
      EXPECT_EQ(terminal.Output().substr(0, wrong_then_right.size()), wrong_then_right) << terminal.Output();
    }
    {
      test_support::PseudoTerminal terminal;
      EXPECT_EQ(Run(terminal, args, {{"Password: ", "w1\n"}, {"Password: ", "w2\n"}, {"Password: ", "w3\n"}}),
                kExitFailure);
      EXPECT_EQ(terminal.Output().substr(0, three_wrong.size()), three_wrong);
      EXPECT_NE(terminal.Output().find("incorrect password - Native error: 30445\n"), std::string::npos)
          << terminal.Output();
    }
    {
      test_support::PseudoTerminal terminal;
      // "\x03" is the Ctrl-C character. It arrives after two typed letters and without a newline,
      // so the cancel must work in the middle of an entry, and the exact transcript proves that
      // "wr" was not echoed.
      EXPECT_EQ(Run(terminal, args, {{"Password: ", "wr\x03"}}), kExitFailure);
      EXPECT_EQ(terminal.Output(), kPrompt + "Password entry cancelled\n");
      // Echo is off while a password is read; leaving it off after a cancel would make the user's
      // shell look dead.
      EXPECT_TRUE(terminal.EchoOn());
    }
  }
}

TEST_F(PasswordTerminalTest, ANewPasswordIsAskedTwiceAndMustMatch) {
  const std::string asked = "Database authentication\nNew password: \nRepeat the new password: \n";
  const std::string differ = "The passwords do not match, try again.\n";
  struct Case {
    std::vector<std::string> typed;  // the answers, new and repeated in turn
    int status;
    std::string transcript;
  };
  // The first case fails once and then agrees on "three". The second uses up three pairs, and its
  // last message replaces the "try again" line. The other two cancel at the repeated and at the
  // first prompt.
  const std::vector<Case> cases = {
      {{"one\n", "two\n", "three\n", "three\n"}, kExitOk, asked + differ + asked},
      {{"a\n", "b\n", "c\n", "d\n", "e\n", "f\n"},
       kExitFailure,
       asked + differ + asked + differ + asked + "The passwords did not match\n"},
      {{"one\n", "on\x03"}, kExitFailure, asked + "Password entry cancelled\n"},
      {{"\x03"}, kExitFailure, "Database authentication\nNew password: \nPassword entry cancelled\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transcript);
    const std::string out = scratch_.File("new.rar");
    std::vector<Answer> answers;
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      // Even positions answer the first prompt and odd ones the repeat. The labels cannot be
      // confused: the repeat prompt has "new" in lower case, so "New password: " does not occur in
      // it.
      answers.push_back({i % 2 == 0 ? "New password: " : "Repeat the new password: ", c.typed[i]});
    }
    test_support::PseudoTerminal terminal;
    EXPECT_EQ(Run(terminal, {"pack", out, movie_}, answers), c.status);
    EXPECT_EQ(terminal.Output(), c.transcript);
    EXPECT_TRUE(terminal.EchoOn());
    // A cancelled or failed entry must not leave an output file behind.
    EXPECT_EQ(std::filesystem::exists(out), c.status == kExitOk);
    // Opening with "three" proves that the agreed second pair became the password, not an answer
    // from the first pair.
    if (c.status == kExitOk) {
      ::setenv(kVar, "three", 1);
      EXPECT_EQ(testing::RunTool({"info", out, "--password-env", kVar}).status, kExitOk);
      ::unsetenv(kVar);
    }
    // The cases share one output name, so a leftover file would spoil the next existence check.
    std::filesystem::remove(out);
  }
}

TEST_F(PasswordTerminalTest, CipherAsksWithTheSamePrompt) {
  {
    test_support::PseudoTerminal terminal;
    // Standard input is /dev/null, so the answer has to be read from the terminal itself. The
    // empty input also leaves nothing to encrypt, which is why the transcript is exactly the
    // prompt.
    EXPECT_EQ(Run(terminal, {"cipher", "encrypt", "--id", "0"}, {{"Password: ", "key\n"}}, "/dev/null"),
              kExitOk);
    EXPECT_EQ(terminal.Output(), kPrompt);
  }
  test_support::PseudoTerminal terminal;
  EXPECT_EQ(Run(terminal, {"cipher", "encrypt", "--id", "0"}, {{"Password: ", "\x03"}}, "/dev/null"),
            kExitFailure);
  EXPECT_EQ(terminal.Output(), kPrompt + "Password entry cancelled\n");
  EXPECT_TRUE(terminal.EchoOn());
}

TEST_F(PasswordTerminalTest, WithoutTerminalOrSourceNoPasswordIsGiven) {
  std::vector<std::vector<std::string>> commands = OpeningCommands();
  commands.push_back({"cipher", "encrypt", "--id", "0"});
  commands.push_back({"pack", scratch_.File("new.rar"), movie_});
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    testing::ToolRun run = testing::RunTool(args, "data");
    EXPECT_EQ(run.status, kExitFailure);
    EXPECT_EQ(run.err, kNoPassword + "\n");
    EXPECT_EQ(run.out, "");
  }
  // The pack command has to give up before it creates its output.
  EXPECT_FALSE(std::filesystem::exists(scratch_.File("new.rar")));
}

// The environment mvrdb was started with, as other processes see it.
std::string EnvironmentOf(pid_t pid) {
  // The file holds NAME=value entries separated by zero bytes, which std::string keeps and
  // searches across. A file that cannot be opened gives an empty string, so "not found" alone
  // proves nothing to a caller.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(PasswordTerminalTest, APasswordVariableLeavesTheProcessEnvironment) {
  // The write end stays open in the parent, so mvrdb blocks on its input and stays alive while its
  // environment is inspected.
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const std::string secret = "env-secret-4711";
  ::setenv(kVar, secret.c_str(), 1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::close(input[1]);
    // Discards the encrypted output, which would otherwise mix with the test's own.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(kMvrdb.c_str(), kMvrdb.c_str(), "cipher", "encrypt", "--id", "0", "--password-env", kVar,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::unsetenv(kVar);
  ::close(input[0]);
  // Once mvrdb runs (until then /proc shows this test's environment), it
  // reads the password and waits for its input: the variable must go
  // meanwhile. The deadlines only guard against a hang.
  const std::string program = std::filesystem::canonical(kMvrdb).string();
  // With an error code, read_symlink returns an empty path on failure instead of throwing, so the
  // loop just tries again. 600 rounds of 100 ms allow about a minute.
  std::error_code error;
  const std::filesystem::path exe("/proc/" + std::to_string(pid) + "/exe");
  for (int i = 0; i < 600 && std::filesystem::read_symlink(exe, error) != program; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(std::filesystem::read_symlink(exe, error), program);
  // A read while the process image is being replaced (a sanitizer runtime
  // may exec the program again at start) shows no environment at all: only
  // a read that shows the rest of it counts.
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    const std::string environment = EnvironmentOf(pid);
    // PATH must be visible and the secret absent in the same read; an empty read would satisfy the
    // second condition by itself.
    gone = environment.find("PATH=") != std::string::npos && environment.find(secret) == std::string::npos;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(gone);
  // The loop looked for the value; this checks that the name is gone too, not merely overwritten.
  EXPECT_EQ(EnvironmentOf(pid).find(std::string(kVar) + "="), std::string::npos);
  EXPECT_NE(EnvironmentOf(pid).find("PATH="), std::string::npos) << "the rest of the environment stays";
  ::close(input[1]);
  // Closing the write end gave mvrdb its end of input. Waiting before that close would leave both
  // processes waiting for each other.
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace mvrdb
