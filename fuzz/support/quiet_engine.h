// Starts the engine for a fuzz target with dialogs that answer nothing: no
// password, every question No, so that no input can wait on a terminal.
#pragma once

namespace mvr_fuzz {

void StartQuietEngine();

}  // namespace mvr_fuzz
