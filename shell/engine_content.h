// The content components of the player program: the engine's database and
// table components behind the content road's interfaces.
#pragma once

#include "shell/unit1.h"

namespace shell {

// learn2 and MVRTable3 as the window resource sets them up.
TForm1::Components MakeEngineComponents();

}  // namespace shell
