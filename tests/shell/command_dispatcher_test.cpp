/*
 * Sends movie commands through TCommandDispatcher and compares the calls it makes on sound, movie
 * and quit with an expected order. The fixture records those calls in one log; the trace tests
 * instead write to a memory stream and compare the text line by line. File names are part of the
 * expectations, so they also fix how an argument turns into a path.
 */
#include "shell/command_dispatcher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/traced_sound.h"

namespace shell {
namespace {

// Logs every call the dispatcher makes, in order.
struct Recorder : ISoundOutput, IMovieCommands {
  void Stop() override { log.push_back("stop"); }
  void PlayFile(const std::string& path) override { log.push_back("play " + path); }
  void PlayDefault() override { log.push_back("default"); }
  void SetMovie(const std::string& path) override { log.push_back("movie " + path); }
  void Play() override { log.push_back("movie play"); }
  std::vector<std::string> log;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Clears the log first, so the returned copy holds the calls of this one command.
  std::vector<std::string> Dispatch(std::u16string_view command, std::u16string_view args) {
    recorder_.log.clear();
    dispatcher_.ShockwaveFlashEx1FSCommand(nullptr, command, args);
    return recorder_.log;
  }

  // Declared before the dispatcher, which receives references to the recorder and the trace when
  // it is constructed. The same recorder serves as sound output and as movie, so calls to both
  // land in one sequence.
  Recorder recorder_;
  TTrace trace_;
  TCommandDispatcher dispatcher_{"/opt/course", recorder_, recorder_,
                                 [this] { recorder_.log.push_back("quit"); }, trace_};
};

using Log = std::vector<std::string>;

TEST_F(DispatcherTest, SixCommandsAndTheirActions) {
  struct Case {
    std::u16string command;
    std::u16string args;
    Log expected;
  };
  // fayin uses the argument as the file name, soundzi adds an "a" to it: "cat" becomes cata.wav.
  // Both stop the current sound first, and an empty argument still gives a path. Names match
  // exactly, with case and spaces: "Doexit" quits, "doexit" does nothing.
  const std::vector<Case> cases = {
      {u"fayin", u"cat", {"stop", "play /opt/course/soundyan/cat.wav"}},
      {u"soundzi", u"cat", {"stop", "play /opt/course/soundzi/cata.wav"}},
      {u"soundzi", u"b", {"stop", "play /opt/course/soundzi/ba.wav"}},
      {u"fayin", u"", {"stop", "play /opt/course/soundyan/.wav"}},
      {u"showfilm",
       u"ignored",
       {"movie /opt/course/soundyan/\u6f14\u793a\u89c6\u9891\u6559\u7a0b.swf", "movie play"}},
      {u"Doexit", u"", {"quit"}},
      {u"helpquit", u"x", {"quit"}},
      {u"stopsound", u"", {"stop"}},
      {u"FAYIN", u"cat", {}},
      {u"Fayin", u"cat", {}},
      {u"fayin ", u"cat", {}},
      {u"quit", u"", {}},
      {u"", u"", {}},
      {u"doexit", u"", {}},
  };
  for (const auto& c : cases) {
    // Copies unit by unit, which is enough for a label because these commands are plain ASCII.
    SCOPED_TRACE(std::string(c.command.begin(), c.command.end()));
    EXPECT_EQ(Dispatch(c.command, c.args), c.expected);
  }
}

TEST_F(DispatcherTest, ArgumentsConvertToUtf8) {
  EXPECT_EQ(Dispatch(u"fayin", u"\u4e2d"), (Log{"stop", "play /opt/course/soundyan/\u4e2d.wav"}));
  // Two UTF-16 units here, which have to be joined into one character of the path.
  EXPECT_EQ(Dispatch(u"fayin", u"\U0001F600"), (Log{"stop", "play /opt/course/soundyan/\U0001F600.wav"}));
  // An unpaired surrogate has no narrow form: the placeholder '?'.
  std::u16string lone = u"a";
  lone.push_back(u'\xD800');
  // The lone unit turns into one '?' and the name is still played; the last "a" is the soundzi
  // suffix.
  EXPECT_EQ(Dispatch(u"soundzi", lone), (Log{"stop", "play /opt/course/soundzi/a?a.wav"}));
}

TEST_F(DispatcherTest, UnsafeSoundNamesStopThenPlayTheDefaultSound) {
  std::u16string with_nul = u"a";
  // Appended separately, because a string built from a literal pointer would end at the zero.
  with_nul.push_back(u'\0');
  with_nul += u"b";
  // Covers both kinds of slash, two dots in a row wherever they stand, and control characters,
  // including DEL and U+0085.
  for (const std::u16string& args :
       {std::u16string(u"../x"), std::u16string(u"a/b"), std::u16string(u"a\\b"), std::u16string(u".."),
        std::u16string(u"x..y"), with_nul, std::u16string(u"a\nb"), std::u16string(u"\x7f"),
        std::u16string(u"\x85"), std::u16string(u"/etc/passwd")}) {
    SCOPED_TRACE(std::string(args.begin(), args.end()));
    EXPECT_EQ(Dispatch(u"fayin", args), (Log{"stop", "default"}));
    EXPECT_EQ(Dispatch(u"soundzi", args), (Log{"stop", "default"}));
  }
  // Single dots, spaces, hyphens and letters outside ASCII remain allowed, so the rule does not
  // reject ordinary names.
  EXPECT_EQ(Dispatch(u"fayin", u"a.b c-d_\u00e9"),
            (Log{"stop", "play /opt/course/soundyan/a.b c-d_\u00e9.wav"}));
}

TEST(TraceTest, LinesOfADispatchedSequence) {
  char* text = nullptr;
  std::size_t size = 0;
  // The stream sets text and size when it is flushed or closed, so they are read after fclose. The
  // buffer then belongs to the test, which frees it.
  std::FILE* sink = open_memstream(&text, &size);
  {
    // Lives in an inner block, so the trace and the objects that refer to it are gone before the
    // sink is closed.
    TTrace trace(sink);
    Recorder recorder;
    // Stands between dispatcher and recorder and writes the "sound" lines, while the dispatcher
    // writes the "fscommand" ones. Both use the same trace, so the lines come out in call order.
    TTracedSound sound(recorder, trace);
    TCommandDispatcher dispatcher(
        "/c", sound, recorder, [&trace] { trace.Quit(); }, trace);
    dispatcher.ShockwaveFlashEx1FSCommand(nullptr, u"fayin", u"say \"hi\"");
    dispatcher.ShockwaveFlashEx1FSCommand(nullptr, u"soundzi", u"../x");
    dispatcher.ShockwaveFlashEx1FSCommand(nullptr, u"stopsound", u"\t\x01");
    dispatcher.ShockwaveFlashEx1FSCommand(nullptr, u"helpquit", u"");
    trace.MovieLoad("/c/a\\b.swf");
    trace.MovieMemory(177);
    trace.Display(1024, 768, true);
    trace.Display(1280, 1024, false);
    trace.Error("learn2: Database file '/c/ya.rar' does not exist");
  }
  std::fclose(sink);
  std::string lines(text, size);
  std::free(text);
  EXPECT_EQ(lines,
            "fscommand \"fayin\" \"say \\\"hi\\\"\"\n"
            "sound stop\n"
            "sound play \"/c/soundyan/say \\\"hi\\\".wav\"\n"
            "fscommand \"soundzi\" \"../x\"\n"
            "sound stop\n"
            "sound default\n"
            "fscommand \"stopsound\" \"\\t\\u0001\"\n"
            "sound stop\n"
            "fscommand \"helpquit\" \"\"\n"
            "quit\n"
            "movie load \"/c/a\\\\b.swf\"\n"
            "movie memory 177\n"
            "display 1024x768 changed\n"
            "display 1280x1024 unchanged\n"
            "error \"learn2: Database file '/c/ya.rar' does not exist\"\n");
}

TEST(TraceTest, DisabledTraceWritesNothing) {
  // Without a sink the trace is off, and its methods can still be called.
  TTrace trace;
  EXPECT_FALSE(trace.Enabled());
  trace.Quit();
  trace.FsCommand("a", "b");
}

}  // namespace
}  // namespace shell
