// Factories of the mvrdb subcommands, one per subcommand file.
#pragma once

#include "tools/mvrdb/command.h"

namespace mvrdb {

Command MakeCipherCommand();  // cipher_command.cpp
Command MakeCompressCommand();
Command MakeDecompressCommand();
Command MakeChecksumCommand();
// mvrdb info: header, geometry and table list of a database file.
Command MakeInfoCommand();
// mvrdb tables / schema / dump / verify (table_commands.cpp).
Command MakeTablesCommand();
Command MakeSchemaCommand();
Command MakeDumpCommand();
Command MakeVerifyCommand();
// mvrdb index add / drop (index_command.cpp).
Command MakeIndexCommand();

Command MakeExtractCommand();  // extract_command.cpp
Command MakeRepairCommand();   // repair_command.cpp
Command MakePackCommand();     // pack_command.cpp
Command MakeCreateCommand();   // create_command.cpp
Command MakeImportCommand();   // import_command.cpp
// mvrdb delete / update (edit_commands.cpp).
Command MakeDeleteCommand();
Command MakeUpdateCommand();

}  // namespace mvrdb
