// Opening a database file read-only for the mvrdb subcommands, with the
// password taken as every subcommand takes it: from --password-env or
// --password-file when given, otherwise first with an empty password and, when
// the file turns out to be encrypted (30445), from the terminal prompt.
#pragma once

#include <memory>
#include <string>

#include "engine/disk/database_catalog.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {

// Raises what opening raises (30445 for a wrong password, 30364 for a missing
// file); the password bytes are wiped before it returns.
std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogReadOnly(const std::string& file, const ArgParser& parser,
                                                          CommandIo& io);

}  // namespace mvrdb
