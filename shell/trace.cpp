#include "shell/trace.h"

namespace shell {

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

void TTrace::Line(const std::string& line) {
  if (!sink_) return;
  std::fputs(line.c_str(), sink_);
  std::fputc('\n', sink_);
  std::fflush(sink_);
}

void TTrace::FsCommand(std::string_view name, std::string_view args) {
  if (Enabled()) Line("fscommand " + JsonQuote(name) + " " + JsonQuote(args));
}
void TTrace::SoundPlay(std::string_view path) {
  if (Enabled()) Line("sound play " + JsonQuote(path));
}
void TTrace::SoundDefault() { Line("sound default"); }
void TTrace::SoundStop() { Line("sound stop"); }
void TTrace::MovieLoad(std::string_view path) {
  if (Enabled()) Line("movie load " + JsonQuote(path));
}
void TTrace::MovieMemory(std::uint32_t bytes) { Line("movie memory " + std::to_string(bytes)); }
void TTrace::Display(int width, int height, bool changed) {
  Line("display " + std::to_string(width) + "x" + std::to_string(height) +
       (changed ? " changed" : " unchanged"));
}
void TTrace::Error(std::string_view message) {
  if (Enabled()) Line("error " + JsonQuote(message));
}
void TTrace::Quit() { Line("quit"); }
void TTrace::Note(std::string_view text) {
  if (Enabled()) Line("note " + JsonQuote(text));
}

}  // namespace shell
