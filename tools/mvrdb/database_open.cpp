#include "tools/mvrdb/database_open.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "tools/mvrdb/password_source.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kWrongPassword = 30445;

// Wipes the password text when it goes out of scope, also on an exception.
struct PasswordText {
  std::string text;
  ~PasswordText() { std::fill(text.begin(), text.end(), '\0'); }
};

}  // namespace

std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogReadOnly(const std::string& file, const ArgParser& parser,
                                                          CommandIo& io) {
  const bool password_given = parser.Has("--password-env") || parser.Has("--password-file");
  PasswordText password;
  if (password_given) password.text = ReadPassword(parser, io);
  try {
    return std::make_unique<mvr::DatabaseCatalog>(file, mvr::TMVRPassword{password.text, 0}, true);
  } catch (const mvr::EMVRException& error) {
    // An encrypted file and no password yet: ask for one and try again.
    if (error.NativeError() != kWrongPassword || password_given) throw;
  }
  password.text = ReadPassword(parser, io);
  return std::make_unique<mvr::DatabaseCatalog>(file, mvr::TMVRPassword{password.text, 0}, true);
}

}  // namespace mvrdb
