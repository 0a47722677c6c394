#include "tools/mvrdb/catalog_open.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "tools/mvrdb/password_source.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kWrongPassword = 30445;

}  // namespace

std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogReadOnly(const ArgParser& parser, const std::string& file,
                                                          CommandIo& io) {
  const bool password_given = parser.Has("--password-env") || parser.Has("--password-file");
  std::string password = password_given ? ReadPassword(parser, io) : std::string();
  std::unique_ptr<mvr::DatabaseCatalog> catalog;
  try {
    catalog = std::make_unique<mvr::DatabaseCatalog>(file, mvr::TMVRPassword{password, 0}, true);
  } catch (const mvr::EMVRException& error) {
    // An encrypted file and no password yet: ask for one and try again.
    if (error.NativeError() != kWrongPassword || password_given) throw;
    password = ReadPassword(parser, io);
    catalog = std::make_unique<mvr::DatabaseCatalog>(file, mvr::TMVRPassword{password, 0}, true);
  }
  std::fill(password.begin(), password.end(), '\0');
  return catalog;
}

}  // namespace mvrdb
