// Secrets handed to a program in its environment. A value taken from there
// should not stay there: every process the program starts would inherit it,
// and /proc/PID/environ shows the environment the program was started with
// to every process of the same user.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of environment variable `name` (nullopt when unset), removed from
// the environment: every entry of that name leaves `environ`, and the bytes
// of each entry are overwritten where they lie, so that neither a child
// process nor /proc/self/environ shows them. Call it before the program
// starts threads or child processes.
std::optional<std::string> TakeEnvironmentVariable(const char* name);

// Overwrites the bytes of `text` (in a way that survives optimisation) and
// empties it.
void WipeString(std::string& text) noexcept;

}  // namespace platform
