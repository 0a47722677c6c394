// Factories of the mvrdb subcommands, one per subcommand file.
#pragma once

#include "tools/mvrdb/command.h"

namespace mvrdb {

// mvrdb info: header, geometry and table list of a database file.
Command MakeInfoCommand();

}  // namespace mvrdb
