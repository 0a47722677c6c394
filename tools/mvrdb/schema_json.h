// Table definitions from the JSON that `mvrdb schema --json` prints: one
// table object, or an array of them (the input of `mvrdb create`). Object
// IDs, table IDs, root pages and tree depths in the text are ignored: a new
// file gives its own. Names are UTF-8 and stored in `code_page` (the
// --encoding of the command), as schema prints them with the same setting.
//
// What the format does not carry is not made: default values, AUTOINC
// counters' settings and CHECK limits (a CHECK constraint is refused).
//
// Errors (EMVRException): the text is not JSON or not that shape, or a key
// is unknown, 30986 "Invalid table metadata: %s" naming the place; a type
// name the engine does not know, 30050 "Unknown DataType: '%s'".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/code_page.h"
#include "engine/core/metadata/table_metadata.h"

namespace mvrdb {

struct TableDefinition {
  std::string name;  // as stored
  std::unique_ptr<mvr::TMVRTableMetadata> metadata;
};

std::vector<TableDefinition> TablesFromSchemaJson(std::string_view text, const mvr::TMVRCodePage& code_page);

}  // namespace mvrdb
