// The demo courseware movies: a main movie with one coloured button per
// player command and a script that sends commands on its own, and a second
// movie (what "showfilm" loads) whose script ends in "Doexit".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace swfwriter {

// One scripted command, sent when the movie reaches `frame` (1-based).
struct ScriptedCommand {
  int frame;
  std::string command;
  std::string args;
};

struct DemoOptions {
  int frame_rate = 12;
  std::vector<ScriptedCommand> script;
  bool compressed = false;
  bool buttons = true;
};

// The main movie's default script: each command once, then "showfilm".
std::vector<ScriptedCommand> MainDemoScript();
// The second movie's default script, ending in "Doexit".
std::vector<ScriptedCommand> SecondDemoScript();

// A 1024 x 768 movie with the buttons and the script; it stops on its last frame.
std::vector<std::uint8_t> MakeDemoMovie(const DemoOptions& options);

}  // namespace swfwriter
