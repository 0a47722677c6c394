#include "platform/secret_environment.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace platform {

std::optional<std::string> TakeEnvironmentVariable(const char* name) {
  const std::size_t name_size = ::strlen(name);
  std::vector<char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (::strncmp(*entry, name, name_size) == 0 && (*entry)[name_size] == '=') entries.push_back(*entry);
  }
  if (entries.empty()) return std::nullopt;
  // getenv's answer: the first entry of the name.
  std::optional<std::string> value(entries.front() + name_size + 1);
  ::unsetenv(name);
  // No longer reachable through environ; the bytes themselves go now.
  for (char* entry : entries) ::explicit_bzero(entry, ::strlen(entry));
  return value;
}

void WipeString(std::string& text) noexcept {
  ::explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace platform
