// Conversions between the movie's UTF-16 strings and the narrow strings of this
// platform, whose narrow code page is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// UTF-16 to UTF-8. A code unit with no representation (an unpaired surrogate)
// becomes the placeholder '?', as the platform's default conversion does.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16. Bytes that are not valid UTF-8 become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace shell
