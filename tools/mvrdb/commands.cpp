/*
 * Assembles the list of subcommands from their factory functions and hands out one shared,
 * constant copy of it.
 */
#include <iostream>
#include <sstream>

#include "tools/mvrdb/command.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {

const std::vector<Command>& AllCommands() {
  // A function-local static is built on the first call, once even with several threads, so it does
  // not depend on the initialisation order of other source files. The returned reference stays
  // valid until the program's statics are destroyed.
  static const std::vector<Command> commands = [] {
    std::vector<Command> list;
    // Each subsystem adds its subcommands here, in the order --help shows them.
    list.push_back(MakeCipherCommand());
    list.push_back(MakeCompressCommand());
    list.push_back(MakeDecompressCommand());
    list.push_back(MakeChecksumCommand());
    list.push_back(MakeInfoCommand());
    list.push_back(MakeTablesCommand());
    list.push_back(MakeSchemaCommand());
    list.push_back(MakeDumpCommand());
    list.push_back(MakeCreateCommand());
    list.push_back(MakeImportCommand());
    list.push_back(MakeVerifyCommand());
    list.push_back(MakeDeleteCommand());
    list.push_back(MakeUpdateCommand());
    list.push_back(MakeIndexCommand());
    list.push_back(MakePackCommand());
    list.push_back(MakeExtractCommand());
    list.push_back(MakeRepairCommand());
    return list;
  }();
  return commands;
}

}  // namespace mvrdb
