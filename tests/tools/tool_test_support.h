// Small helpers the mvrdb command tests share: a file's bytes, tables of
// (id, name) rows, the ids dump prints, a file made from a schema.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/field_manager.h"
#include "engine/disk/disk_table.h"
#include "tests/tools/tool_run.h"

namespace mvrdb::testing {

// Every byte of the file at `path` (none when it cannot be read).
inline std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inserts each (id, name) as a record whose field 0 is an INTEGER and field
// 1 a STRING (names as stored bytes), each insert its own commit.
inline void InsertIdNameRows(mvr::TMVRDiskTable& table,
                             const std::vector<std::pair<std::int32_t, std::string>>& rows) {
  std::vector<std::uint8_t> record = table.NewRecordBuffer();
  const auto text_size = static_cast<std::size_t>(table.FieldDefs().Field(1).Size) + 1;
  for (const auto& [id, name] : rows) {
    table.FieldManager().InitRecordBuffer(record, false, nullptr);
    mvr::TMVRBaseFieldManager::WriteRecordField(0, table.FieldDefs(), &id, record);
    std::vector<char> text(text_size, 0);
    std::copy(name.begin(), name.end(), text.begin());
    mvr::TMVRBaseFieldManager::WriteRecordField(1, table.FieldDefs(), text.data(), record);
    table.InsertRecord(0, record);
  }
}

// The values of the "id" keys of dump's lines, in order.
inline std::vector<int> DumpedIds(const std::string& out) {
  std::vector<int> ids;
  static const std::regex id(R"re("id": (\d+))re");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), id); it != std::sregex_iterator(); ++it) {
    ids.push_back(std::stoi((*it)[1]));
  }
  return ids;
}

// Creates the unencrypted database `path` from the JSON schema `schema`
// (written beside it as schema.json); the result of `mvrdb create`.
inline ToolRun CreateFromSchema(const std::string& path, const std::string& schema) {
  const std::string file = (std::filesystem::path(path).parent_path() / "schema.json").string();
  std::ofstream(file) << schema;
  return RunTool({"create", path, "--plain", "--schema", file});
}

}  // namespace mvrdb::testing
