// The movie command dispatcher: turns the six command names the movie sends
// into actions (play a pronunciation or character sound, load the second movie,
// stop sound, quit). Other names, and the six in another letter case, do nothing.
//
// Sound names come from the movie and are untrusted: a name that could leave
// its folder ('/', '\\', "..") or that carries a NUL or a control character
// still stops the playing sound, then plays the default sound instead of a file.
//
// Keeps no state between calls; does not own its collaborators. GUI thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/trace.h"

namespace shell {

// The platform's simple sound output, as the dispatcher uses it.
class ISoundOutput {
 public:
  virtual ~ISoundOutput() = default;
  // Stops whatever plays; nothing happens when nothing plays.
  virtual void Stop() = 0;
  // Starts playing the file in the background; a missing or unplayable file
  // gives the default sound.
  virtual void PlayFile(const std::string& path) = 0;
  // The platform's default sound.
  virtual void PlayDefault() = 0;
};

// The movie control's calls used by "showfilm".
class IMovieCommands {
 public:
  virtual ~IMovieCommands() = default;
  // Sets the control's Movie property to a full file name (UTF-8).
  virtual void SetMovie(const std::string& path) = 0;
  virtual void Play() = 0;
};

// The second movie's file name: six characters (UTF-8) and ".swf".
inline constexpr std::string_view kSecondMovieName =
    "\xE6\xBC\x94\xE7\xA4\xBA\xE8\xA7\x86\xE9\xA2\x91\xE6\x95\x99\xE7\xA8\x8B.swf";

// True when a sound name from the movie names a file inside its folder.
bool IsSafeSoundName(std::string_view name);

class TCommandDispatcher {
 public:
  // `content_dir` is the folder beside which "soundyan" and "soundzi" lie;
  // `quit` runs the quit sequence (display back, terminate). All references
  // must outlive the dispatcher.
  TCommandDispatcher(std::filesystem::path content_dir, ISoundOutput& sound, IMovieCommands& movie,
                     std::function<void()> quit, TTrace& trace);

  // The control's FSCommand event: `command` and `args` as the movie sent them.
  void ShockwaveFlashEx1FSCommand(const void* sender, std::u16string_view command, std::u16string_view args);

 private:
  void PlaySound(const char* folder, const std::string& name, const char* suffix);

  std::filesystem::path content_dir_;
  ISoundOutput& sound_;
  IMovieCommands& movie_;
  std::function<void()> quit_;
  TTrace& trace_;
};

}  // namespace shell
