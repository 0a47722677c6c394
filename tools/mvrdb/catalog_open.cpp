#include "tools/mvrdb/catalog_open.h"

#include <algorithm>

#include "engine/common/mvr_exception.h"
#include "tools/mvrdb/password_source.h"

namespace mvrdb {
namespace {

constexpr std::int32_t kWrongPassword = 30445;

// Runs `open` with the password of the options; without them, first with no
// password and, when the file is encrypted, once more with one read from the
// terminal. The password is wiped afterwards.
template <typename Open>
auto OpenWithPassword(const ArgParser& parser, CommandIo& io, Open&& open) {
  const bool password_given = parser.Has("--password-env") || parser.Has("--password-file");
  std::string password = password_given ? ReadPassword(parser, io) : std::string();
  struct Wipe {
    std::string& text;
    ~Wipe() { std::fill(text.begin(), text.end(), '\0'); }
  } wipe{password};
  try {
    return open(mvr::TMVRPassword{password, 0});
  } catch (const mvr::EMVRException& error) {
    // An encrypted file and no password yet: ask for one and try again.
    if (error.NativeError() != kWrongPassword || password_given) throw;
  }
  password = ReadPassword(parser, io);
  return open(mvr::TMVRPassword{password, 0});
}

}  // namespace

std::unique_ptr<mvr::DatabaseCatalog> OpenCatalogReadOnly(const ArgParser& parser, const std::string& file,
                                                          CommandIo& io) {
  return OpenWithPassword(parser, io, [&](const mvr::TMVRPassword& password) {
    return std::make_unique<mvr::DatabaseCatalog>(file, password, true);
  });
}

std::unique_ptr<mvr::TMVRDiskPageManager> OpenPagesReadOnly(const ArgParser& parser, const std::string& file,
                                                            CommandIo& io) {
  return OpenWithPassword(parser, io, [&](const mvr::TMVRPassword& password) {
    auto pages = std::make_unique<mvr::TMVRDiskPageManager>();
    pages->OpenDatabase(file, password, false, false, true);
    return pages;
  });
}

}  // namespace mvrdb
