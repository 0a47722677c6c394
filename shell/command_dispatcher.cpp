/*
 * Turns text commands from the movie into sound, movie and quit actions. Each command is traced
 * first, known or not, then compared exactly and with case; unknown ones do nothing more. Sound
 * names come from the command's arguments and pass IsSafeSoundName before they become part of a
 * path.
 */
#include "shell/command_dispatcher.h"

#include "shell/text_conversion.h"

namespace shell {

// Any ".." is refused, even inside a name such as "a..b". An empty name is accepted.
bool IsSafeSoundName(std::string_view name) {
  if (name.find("..") != std::string_view::npos) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    // C1 control characters U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      // C2 85 is refused, while C2 A9, a printable character, passes.
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

TCommandDispatcher::TCommandDispatcher(std::filesystem::path content_dir, ISoundOutput& sound,
                                       IMovieCommands& movie, std::function<void()> quit, TTrace& trace)
    : content_dir_(std::move(content_dir)),
      sound_(sound),
      movie_(movie),
      quit_(std::move(quit)),
      trace_(trace) {}

void TCommandDispatcher::PlaySound(const char* folder, const std::string& name, const char* suffix) {
  // Stops first, so a refused name also silences the sound that was playing.
  sound_.Stop();
  if (!IsSafeSoundName(name)) {
    sound_.PlayDefault();
    return;
  }
  // For args "x1", fayin plays soundyan/x1.wav and soundzi plays soundzi/x1a.wav, both under
  // content_dir_.
  sound_.PlayFile((content_dir_ / folder / (name + suffix)).string());
}

void TCommandDispatcher::ShockwaveFlashEx1FSCommand(const void* /*sender*/, std::u16string_view command,
                                                    std::u16string_view args) {
  trace_.FsCommand(Utf16ToUtf8(command), Utf16ToUtf8(args));
  // All six comparisons run, one after the other; the literals differ, so at most one matches.
  if (command == u"fayin") PlaySound("soundyan", Utf16ToUtf8(args), ".wav");
  if (command == u"soundzi") PlaySound("soundzi", Utf16ToUtf8(args), "a.wav");
  if (command == u"showfilm") {
    movie_.SetMovie((content_dir_ / "soundyan" / std::string(kSecondMovieName)).string());
    movie_.Play();
  }
  if (command == u"Doexit") quit_();
  if (command == u"helpquit") quit_();
  if (command == u"stopsound") sound_.Stop();
}

}  // namespace shell
