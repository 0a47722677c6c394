// swfdemo: writes the demo courseware movies and its sounds.
//   swfdemo main FILE [--compressed]    the main movie (buttons, scripted commands, "showfilm")
//   swfdemo second FILE [--compressed]  the second movie (scripted, ending in "Doexit")
//   swfdemo wav FILE HZ SECONDS         a sine tone as a PCM WAV file
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/swfwriter/demo_movie.h"
#include "tools/swfwriter/wav_writer.h"

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::puts("Usage: swfdemo main|second FILE [--compressed]\n       swfdemo wav FILE HZ SECONDS");
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "wav") == 0) {
    double hz = std::atof(argv[3]);
    double seconds = std::atof(argv[4]);
    if (hz <= 0 || hz > 20000 || seconds <= 0 || seconds > 60) {
      std::fputs("swfdemo: HZ must be in 0..20000 and SECONDS in 0..60\n", stderr);
      return 2;
    }
    if (!swfwriter::WriteToneWav(argv[2], hz, seconds)) {
      std::fprintf(stderr, "swfdemo: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "--compressed") != 0)) {
    std::fputs("Usage: swfdemo main|second FILE [--compressed]\n", stderr);
    return 2;
  }
  std::string kind = argv[1];
  swfwriter::DemoOptions options;
  options.compressed = argc == 4;
  if (kind == "main") {
    options.script = swfwriter::MainDemoScript();
  } else if (kind == "second") {
    options.script = swfwriter::SecondDemoScript();
    options.buttons = false;
  } else {
    std::fprintf(stderr, "swfdemo: unknown movie '%s'\n", kind.c_str());
    return 2;
  }
  std::vector<std::uint8_t> bytes = swfwriter::MakeDemoMovie(options);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "swfdemo: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
