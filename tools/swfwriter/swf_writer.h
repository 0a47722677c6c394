// A small writer of Flash movies (SWF, AVM1): solid rectangles, buttons whose
// release runs actions, frame actions (GetURL, Stop), frames. Enough to make
// the demo courseware and test movies that send the player's commands.
//
// Byte layout written (little-endian; bit fields MSB first):
//   | "FWS" | version | uint32 file length | RECT frame size | uint16 rate 8.8 | uint16 frames | tags... |
//   End | tag header: uint16 (code << 6 | length) when length < 63, else (code << 6 | 63) + uint32 length.
// Compressed output ("CWS") deflates everything after the 8-byte header.
//
// A plain value; not synchronised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swfwriter {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// AVM1 action bytes, built in order.
class Actions {
 public:
  // GetURL: for "FSCommand:NAME" the target is the command's argument.
  Actions& GetUrl(const std::string& url, const std::string& target);
  Actions& FsCommand(const std::string& command, const std::string& args) {
    return GetUrl("FSCommand:" + command, args);
  }
  Actions& Stop();
  Actions& Play();
  Actions& Trace(const std::string& text);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

class SwfMovie {
 public:
  // Stage size in pixels, frames per second (1..255), SWF version.
  SwfMovie(int width, int height, int frame_rate, int version = 6);

  void SetBackground(Rgb colour);
  // A solid rectangle width x height pixels with its top-left at 0,0; returns its id.
  std::uint16_t DefineRectangle(int width, int height, Rgb colour);
  // A button showing `up` normally and `down` while pressed (same hit area as
  // `up`); `on_release` runs when it is released over it. Returns its id.
  std::uint16_t DefineButton(std::uint16_t up, std::uint16_t down, const Actions& on_release);
  // Places a character at a depth, its origin at (x, y) pixels.
  void Place(std::uint16_t character, std::uint16_t depth, int x, int y);
  void DoAction(const Actions& actions);
  // A tag no player knows (code 1000) carrying `bytes` of filler: makes large movies.
  void Filler(std::size_t bytes);
  // A DefineBinaryData tag (code 87) carrying `data`; returns its character id.
  std::uint16_t DefineBinaryData(const std::vector<std::uint8_t>& data);
  void ShowFrame();

  // The finished movie (an End tag is appended); compressed as "CWS" when asked.
  std::vector<std::uint8_t> Bytes(bool compressed = false) const;
  int FrameCount() const { return frames_; }

 private:
  void Tag(std::uint16_t code, const std::vector<std::uint8_t>& body);

  int width_, height_, frame_rate_, version_;
  int frames_ = 0;
  std::uint16_t next_id_ = 1;
  std::vector<std::uint8_t> tags_;
};

}  // namespace swfwriter
