// The player's trace: with --trace, one line on stderr for every movie command
// received and every action taken, so a run can be followed and tested.
// Quoted values are escaped as JSON strings; no byte of a movie or a file
// reaches the terminal raw. Passwords never pass through here.
//
// Lines:
//   fscommand "NAME" "ARGS"        sound play "PATH"     sound default
//   sound stop                     movie load "PATH"     movie memory BYTES
//   display WIDTHxHEIGHT changed   display WIDTHxHEIGHT unchanged
//   error "MESSAGE"                quit                  note "TEXT"
//
// Not synchronised; GUI thread only. Does not own the sink.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace shell {

// `text` as a JSON string literal, quotes included, that is valid UTF-8 and
// safe on a terminal: control characters and the invisible characters that
// reorder text are escaped (\uXXXX), a byte that is not UTF-8 is \ufffd.
std::string JsonQuote(std::string_view text);

class TTrace {
 public:
  // A disabled trace writes nothing.
  TTrace() = default;
  explicit TTrace(std::FILE* sink) : sink_(sink) {}

  bool Enabled() const { return sink_ != nullptr; }
  void FsCommand(std::string_view name, std::string_view args);
  void SoundPlay(std::string_view path);
  void SoundDefault();
  void SoundStop();
  void MovieLoad(std::string_view path);
  void MovieMemory(std::uint32_t bytes);
  void Display(int width, int height, bool changed);
  void Error(std::string_view message);
  void Quit();
  // Free-form notes of the shell (settings decisions); never carries a secret.
  void Note(std::string_view text);

 private:
  void Line(const std::string& line);
  std::FILE* sink_ = nullptr;
};

}  // namespace shell
