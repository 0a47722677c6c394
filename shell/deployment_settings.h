// The deployment setting ContentPassword: the environment variable
// PROJECT2_CONTENT_PASSWORD when set, else the "ContentPassword=..." line of
// Project2.conf in the content folder. A settings file that others than its
// owner may read or write is not used. The value is never logged or shown.
#pragma once

#include <filesystem>
#include <string>

namespace shell {

inline constexpr const char* kPasswordVariable = "PROJECT2_CONTENT_PASSWORD";
inline constexpr const char* kSettingsFile = "Project2.conf";

struct ContentPasswordSetting {
  std::string password;  // empty when none was found or the file was refused
  // What happened, for the trace; never contains the value.
  std::string note;
};

// Reads the setting; `environment_value` is the variable's value or nullptr.
ContentPasswordSetting ReadContentPassword(const std::filesystem::path& content_dir,
                                           const char* environment_value);

}  // namespace shell
