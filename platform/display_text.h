// Text meant for a screen (a terminal, a log line, a GTK label) that may hold
// bytes of a file or of a movie. Such bytes must not drive a terminal (escape
// sequences that retitle or clear it), reorder what is shown (bidirectional
// controls) or hand a GTK widget invalid UTF-8.
//
// Stateless functions; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One UTF-8 character decoded at a position of a text.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;  // 1..4 bytes
};

// The character that starts at `at`, or nullopt when the bytes there are not
// a complete, shortest-form UTF-8 sequence of a scalar value (no surrogates).
// `at` must be below text.size().
std::optional<Utf8Char> DecodeUtf8At(std::string_view text, std::size_t at);

// Whether all of `text` is valid UTF-8.
bool IsUtf8(std::string_view text);

// Whether a character may reach a screen as it is: false for the control
// characters (C0, DEL, C1) and for the invisible characters that reorder text
// or break lines (bidirectional marks, embeddings, overrides and isolates,
// the line and paragraph separators, the byte order mark).
bool IsDisplayable(char32_t code_point);

// `bytes` with every displayable UTF-8 character as it is and every other
// byte (controls, the bytes of the characters above, bytes that are not valid
// UTF-8, zero bytes) as \xNN in lower-case hex. The result is valid UTF-8 and
// holds no control character; it is one line whatever `bytes` held.
std::string EscapeForDisplay(std::string_view bytes);

}  // namespace platform
