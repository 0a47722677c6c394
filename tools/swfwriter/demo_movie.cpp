/*
 * Lays out the stage first and then writes the frames. Panels and buttons are defined and placed
 * before the first ShowFrame, so they are visible from frame 1. Commands enter the movie through
 * button release actions or through frame actions taken from the script, and the tags keep the
 * order of the calls made here.
 */
#include "tools/swfwriter/demo_movie.h"

#include <algorithm>

#include "tools/swfwriter/swf_writer.h"

namespace swfwriter {

std::vector<ScriptedCommand> MainDemoScript() {
  return {{6, "fayin", "cat"},
          {12, "soundzi", "b"},
          {18, "stopsound", ""},
          {24, "FAYIN", "ignored"},
          {30, "showfilm", ""}};
}

std::vector<ScriptedCommand> SecondDemoScript() { return {{6, "fayin", "dog"}, {18, "Doexit", ""}}; }

std::vector<std::uint8_t> MakeDemoMovie(const DemoOptions& options) {
  SwfMovie movie(1024, 768, options.frame_rate);
  movie.SetBackground({240, 240, 230});
  // Coloured panels: a header bar and a stage area.
  movie.Place(movie.DefineRectangle(1024, 96, {40, 90, 160}), 1, 0, 0);
  movie.Place(movie.DefineRectangle(640, 480, {250, 200, 60}), 2, 40, 140);
  movie.Place(movie.DefineRectangle(200, 200, {200, 60, 60}), 3, 260, 280);
  if (options.buttons) {
    struct ButtonLook {
      const char* command;
      const char* args;
      Rgb colour;
    };
    const ButtonLook buttons[] = {{"fayin", "cat", {60, 170, 80}},  {"soundzi", "b", {60, 120, 200}},
                                {"showfilm", "", {160, 80, 180}}, {"stopsound", "", {120, 120, 120}},
                                {"helpquit", "", {220, 140, 40}}, {"Doexit", "", {200, 40, 40}}};
    // Depths 10 to 15 keep the six buttons above the panels; the last one starts at y 640 and ends
    // at 710, inside the 768-pixel stage.
    std::uint16_t depth = 10;
    int y = 140;
    for (const auto& button : buttons) {
      std::uint16_t up = movie.DefineRectangle(240, 70, button.colour);
      std::uint16_t down = movie.DefineRectangle(240, 70, {30, 30, 30});
      Actions release;
      release.FsCommand(button.command, button.args);
      movie.Place(movie.DefineButton(up, down, release), depth++, 740, y);
      y += 100;
    }
  }
  // An empty script still yields one frame, which carries the Stop.
  int last = 1;
  for (const auto& c : options.script) last = std::max(last, c.frame);
  for (int frame = 1; frame <= last; ++frame) {
    Actions actions;
    for (const auto& c : options.script) {
      if (c.frame == frame) actions.FsCommand(c.command, c.args);
    }
    // Stop follows the last frame's commands and keeps the movie from looping and sending them
    // again.
    if (frame == last) actions.Stop();
    if (!actions.Bytes().empty()) movie.DoAction(actions);
    movie.ShowFrame();
  }
  return movie.Bytes(options.compressed);
}

}  // namespace swfwriter
