// The content components of the player program: the engine's database
// component learn2 (TMVRDatabase) and table component MVRTable3 (TMVRTable),
// set up as the window resource declares them, behind the content road's
// interfaces. The engine must be started before they are made.
#pragma once

#include "shell/unit1.h"

namespace shell {

TForm1::Components MakeEngineComponents();

}  // namespace shell
