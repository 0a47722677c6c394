// The table data of a disk table for the local engine: a TableDataPort over
// TMVRDiskTable (definitions, natural-order records, BLOB values). Installed
// as the table opener of CatalogDatabaseData by InstallDiskTableOpener.
//
// Used under the database lock of its database data object.
#pragma once

#include <memory>
#include <string_view>

#include "engine/local/database_data_port.h"

namespace mvr {

class DatabaseCatalog;

// Opens `table_name` of the catalog (metadata, then state); raises the table
// layer's errors (30396 unknown table, the metadata and page errors).
std::unique_ptr<TableDataPort> OpenDiskTableData(DatabaseCatalog& catalog, std::string_view table_name,
                                                 bool disable_temp_files);

// Makes CatalogDatabaseData open tables through OpenDiskTableData.
void InstallDiskTableOpener();

}  // namespace mvr
