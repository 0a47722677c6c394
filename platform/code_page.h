// ISO-8859-1 text and the UTF-8 of this platform's terminals, file names and
// command lines, without a converter. The engine reads a file's single-byte
// text in the code page of its setting (engine/core/code_page.h, default
// ISO-8859-1); these are the fixed ISO-8859-1 forms for the platform layer.
//
// Stateless functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Single-byte ISO-8859-1 text as UTF-8 (every byte is a character).
std::string Latin1ToUtf8(std::string_view latin1);

// UTF-8 text as ISO-8859-1; nullopt when `utf8` is not valid UTF-8 or holds a
// character above U+00FF, which the code page cannot hold.
std::optional<std::string> Utf8ToLatin1(std::string_view utf8);

// ISO-8859-1 text for a screen: each displayable character in UTF-8, each
// control byte (C0, DEL, C1) as \xNN of the stored byte.
std::string Latin1ForDisplay(std::string_view latin1);

}  // namespace platform
