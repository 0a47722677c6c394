// The integrity check the write and repair fuzz targets trust: one seam, so
// that a stronger checker can take the place of today's without touching the
// targets. Today: `mvrdb verify` (every table, record page, record and BLOB
// value), run in-process over the file with the seed password.
#pragma once

#include <string>

namespace mvr_fuzz {

struct IntegrityReport {
  bool sound = false;
  std::string text;  // what the checker printed, for a finding's message
};

IntegrityReport CheckIntegrity(const std::string& path);

}  // namespace mvr_fuzz
