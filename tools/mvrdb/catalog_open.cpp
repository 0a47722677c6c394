#include "tools/mvrdb/catalog_open.h"

#include "engine/common/mvr_exception.h"
#include "platform/secret_environment.h"
#include "tools/mvrdb/password_source.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kWrongPassword = 30445;

}  // namespace

std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogReadOnly(const ArgParser& parser, const std::string& file,
                                                          CommandIo& io) {
  PasswordAttempts attempts(parser, io);
  std::string password = attempts.First();
  for (;;) {
    try {
      auto catalog = std::make_unique<mvr::DatabaseCatalog>(file, mvr::TMVRPassword{password, 0}, true);
      platform::WipeString(password);
      return catalog;
    } catch (const mvr::EMVRException& error) {
      if (error.NativeError() != kWrongPassword || !attempts.Next(password)) throw;
    }
  }
}

}  // namespace mvrdb
