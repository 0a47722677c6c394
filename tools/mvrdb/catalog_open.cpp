/*
 * Opens a database file at catalog or page level, asking for passwords as needed. The three
 * functions differ in the lambda they hand to OpenWithPassword, which runs it again for a further
 * attempt and passes the opened object back to the caller, who owns it.
 */
#include "tools/mvrdb/catalog_open.h"

#include "engine/common/mvr_exception.h"
#include "engine/disk/disk_page_manager.h"
#include "platform/secret_environment.h"
#include "tools/mvrdb/password_source.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kWrongPassword = 30445;

// Runs `open` with the password attempts of the options and the terminal:
// another attempt after each wrong password while the retry rule allows one.
// Each password is wiped once tried.
template <typename Open>
auto OpenWithPassword(const ArgParser& parser, CommandIo& io, Open&& open) {
  PasswordAttempts attempts(parser, io);
  std::string password = attempts.First();
  for (;;) {
    try {
      auto opened = open(mvr::TMVRPassword{password, 0});
      platform::WipeString(password);
      return opened;
    } catch (const mvr::EMVRException& error) {
      // The order matters: a failure other than a wrong password must not lead to another attempt.
      // When Next allows one, the loop tries again with what `password` then holds.
      if (error.NativeError() != kWrongPassword || !attempts.Next(password)) {
        platform::WipeString(password);
        // Rethrows the caught exception itself, so the caller still sees its native error code.
        throw;
      }
    }
  }
}

}  // namespace

std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogReadOnly(const ArgParser& parser, const std::string& file,
                                                          CommandIo& io) {
  return OpenWithPassword(parser, io, [&](const mvr::TMVRPassword& password) {
    return std::make_unique<mvr::DatabaseCatalog>(file, password, true);
  });
}

std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogForWriting(const ArgParser& parser, const std::string& file,
                                                            CommandIo& io) {
  return OpenWithPassword(parser, io, [&](const mvr::TMVRPassword& password) {
    return std::make_unique<mvr::DatabaseCatalog>(file, password, false);
  });
}

std::unique_ptr<mvr::TMVRDiskPageManager> OpenPagesReadOnly(const ArgParser& parser, const std::string& file,
                                                            CommandIo& io) {
  return OpenWithPassword(parser, io, [&](const mvr::TMVRPassword& password) {
    // Stops at the page manager and builds no DatabaseCatalog, for callers that need the pages
    // alone.
    auto pages = std::make_unique<mvr::TMVRDiskPageManager>();
    pages->OpenDatabase(file, password, false, false, true);
    return pages;
  });
}

}  // namespace mvrdb
