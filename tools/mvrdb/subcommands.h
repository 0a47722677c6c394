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
// mvrdb tables / schema / dump / verify (tables_command.cpp, schema_command.cpp,
// dump_command.cpp, verify_command.cpp): a database's tables, definitions,
// records and soundness.
Command MakeTablesCommand();
Command MakeSchemaCommand();
Command MakeDumpCommand();
Command MakeVerifyCommand();

}  // namespace mvrdb
