// How the mvrdb subcommands that inspect the file itself (info, tables,
// verify) open it: on the storage road, read-only, below the components.
#pragma once

#include <memory>
#include <string>

#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_page_manager.h"
#include "tools/mvrdb/arg_parser.h"
#include "tools/mvrdb/command.h"

namespace mvrdb {

// Opens `file` read-only with the password of the password options; without
// them, first with no password and, when the file is encrypted, once more
// with one read from the terminal. Raises what the storage raises (30445 for
// a wrong password).
std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogReadOnly(const ArgParser& parser, const std::string& file,
                                                          CommandIo& io);

// Opens only the page level of `file` (header checks, password) read-only,
// with the same password handling, for readers that walk the structures
// themselves.
std::unique_ptr<mvr::TMVRDiskPageManager> OpenPagesReadOnly(const ArgParser& parser, const std::string& file,
                                                            CommandIo& io);

}  // namespace mvrdb
