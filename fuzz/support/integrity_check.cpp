/*
 * Runs mvrdb verify on the file; only kExitOk counts as sound, and the text holds standard output
 * followed by error output.
 */
#include "fuzz/support/integrity_check.h"

#include <sstream>

#include "fuzz/support/fuzz_files.h"
#include "tools/mvrdb/command.h"

namespace mvr_fuzz {

IntegrityReport CheckIntegrity(const std::string& path) {
  std::istringstream in;
  std::ostringstream out, err;
  mvrdb::CommandIo io{in, out, err, false};
  const int status = mvrdb::RunMvrdb({"verify", path, "--password-env", kPasswordVariable}, io);
  return {status == mvrdb::kExitOk, out.str() + err.str()};
}

}  // namespace mvr_fuzz
