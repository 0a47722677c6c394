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

// Opens `file` read-only with the passwords of the rule of password_source.h.
// Raises what the storage raises (30445 for a wrong password) and
// NoPasswordGiven, PasswordCancelled.
std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogReadOnly(const ArgParser& parser, const std::string& file,
                                                          CommandIo& io);

// Opens `file` for writing, shared with other processes (multi-user), with
// the same password handling, for the commands that change records (import,
// delete, update, index add and drop). Raises as OpenCatalogReadOnly.
std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogForWriting(const ArgParser& parser, const std::string& file,
                                                            CommandIo& io);

// Opens only the page level of `file` (header checks, password) read-only,
// with the same password handling, for readers that walk the structures
// themselves.
std::unique_ptr<mvr::TMVRDiskPageManager> OpenPagesReadOnly(const ArgParser& parser, const std::string& file,
                                                            CommandIo& io);

}  // namespace mvrdb
