/*
 * Formats player events as single text lines and writes them to the sink, if there is one. Text
 * from outside goes through JsonQuote, which escapes line breaks, so one event stays one line. The
 * event methods all end in Line, the only place that touches the sink.
 */
#include "shell/trace.h"

#include "platform/display_text.h"

namespace shell {

namespace {

void AppendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    }
  }
}

}  // namespace

std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    const std::optional<platform::Utf8Char> c = platform::DecodeUtf8At(text, at);
    if (!c) {
      out += "\\ufffd";
      ++at;
      continue;
    }
    if (c->code_point == '"' || c->code_point == '\\' || !platform::IsDisplayable(c->code_point)) {
      AppendEscaped(out, c->code_point);
    } else {
      // Displayable characters keep their original bytes, so non-ASCII names stay readable in the
      // trace.
      out.append(text.substr(at, c->length));
    }
    at += c->length;
  }
  out.push_back('"');
  return out;
}

void TTrace::Line(const std::string& line) {
  // Makes every event method harmless without a sink, including those that don't ask Enabled
  // first.
  if (!sink_) return;
  std::fputs(line.c_str(), sink_);
  std::fputc('\n', sink_);
  // Flushed per line so that a reader sees each event at once and the lines survive a later crash.
  std::fflush(sink_);
}

void TTrace::FsCommand(std::string_view name, std::string_view args) {
  // Line would drop the text anyway; asking first saves the quoting when tracing is off.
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
