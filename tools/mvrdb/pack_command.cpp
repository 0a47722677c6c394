// mvrdb pack OUT MOVIE: the publisher's tool. Builds the content database
// the player reads: table "baby" with the BLOB field "flash", record 1 the
// movie's bytes, encrypted under a password with one of the eight ciphers.
// The file is written as a ReplacementFile beside OUT and takes OUT's place
// only when complete, so an interrupted pack leaves the old OUT (or none)
// and nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ostream>
#include <vector>

#include "engine/crypto/cipher.h"
#include "engine/disk/database_catalog.h"
#include "engine/disk/disk_table.h"
#include "engine/disk/replacement_file.h"
#include "platform/format.h"
#include "tools/mvrdb/engine_session.h"
#include "tools/mvrdb/password_source.h"
#include "tools/mvrdb/subcommands.h"

namespace mvrdb {
namespace {

const char kUsage[] =
    "Usage: mvrdb pack OUT MOVIE [options] [password options]\n\n"
    "Creates the content database OUT: table \"baby\" with the BLOB field \"flash\",\n"
    "whose first record holds the bytes of MOVIE.\n\n"
    "  --cipher NAME|ID     one of the eight ciphers, 0..7 or its name\n"
    "                       (default Rijndael_256)\n"
    "  --plain              no encryption (no password is asked for)\n"
    "  --compression ALG    ZLIB, BZIP, PPM or NONE (default ZLIB)\n"
    "  --mode N             compression mode 1..9 (default 6)\n"
    "  --page-size N        page size in bytes, 512..65535 (default 4096)\n"
    "  --force              replace an existing OUT (a regular file other than MOVIE)\n";

constexpr const char* kTable = "baby";
constexpr const char* kField = "flash";
constexpr std::uint8_t kAdvancedBlob = 31;
constexpr std::int32_t kSession = 0;
constexpr std::int32_t kChunk = 1 << 20;
// As a new database file is made: owner write, all read, less the umask.
constexpr mode_t kDatabaseFileMode = 0644;

std::uint8_t ParseCipher(const std::string& text) {
  int id = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) id = mvr::CipherIdFromName(text);
  // An id above 7 would mark the file encrypted while storing it in clear.
  if (id < 0 || id > 7)
    throw UsageError("--cipher needs one of the eight ciphers (0..7 or a name), not '" + text + "'");
  return static_cast<std::uint8_t>(id);
}

std::uint8_t ParseAlgorithm(const std::string& text) {
  static const char* kNames[] = {"NONE", "ZLIB", "BZIP", "PPM"};
  for (std::uint8_t id = 0; id < 4; ++id) {
    if (text == kNames[id]) return id;
  }
  throw UsageError("--compression needs ZLIB, BZIP, PPM or NONE, not '" + text + "'");
}

// Reads the whole movie through one descriptor; `input` is what it is (for the same-file check).
std::vector<std::uint8_t> ReadMovie(const std::string& path, struct stat& input) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("Cannot open movie '" + path + "': " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> chunk(kChunk);
  if (::fstat(fd, &input) != 0) {
    ::close(fd);
    throw std::runtime_error("Cannot read movie '" + path + "': " + std::strerror(errno));
  }
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw std::runtime_error("Cannot read movie '" + path + "'");
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    if (bytes.size() > 0x7FFFFFFFu) {
      ::close(fd);
      throw std::runtime_error("Movie '" + path + "' is larger than 2 GiB");
    }
  }
  ::close(fd);
  return bytes;
}

void WriteContent(const std::string& file, const mvr::TMVRPassword& password, std::uint8_t algorithm,
                  std::uint8_t mode, const std::vector<std::uint8_t>& movie, ProgressBar& progress) {
  mvr::DatabaseCatalog catalog(file, password, false);
  mvr::TMVRFieldDefs fields;
  mvr::TMVRFieldDef& flash = fields.AddField(kField, kAdvancedBlob);
  flash.BlobCompressionAlgorithm = algorithm;
  flash.BlobCompressionMode = algorithm == 0 ? 0 : mode;
  auto table = mvr::TMVRDiskTable::Create(catalog, kTable, fields, mvr::TMVRConstraintDefs(),
                                          mvr::TMVRIndexDefs(), kSession);
  std::vector<std::uint8_t> record = table->NewRecordBuffer();
  auto writer = table->OpenBlobStream(kSession, record, 0, true);
  std::size_t done = 0;
  while (done < movie.size()) {
    auto n = static_cast<std::int32_t>(std::min<std::size_t>(kChunk, movie.size() - done));
    writer.Blob->WriteBuffer(movie.data() + done, n);
    done += static_cast<std::size_t>(n);
    progress.Update(static_cast<std::int64_t>(done));
  }
  table->BlobManager()->StoreBlobValue(record, 0, writer);
  table->InsertRecord(kSession, record);
  table->ReleaseRecordBuffer(record);
}

int RunPack(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--cipher", "--compression", "--mode", "--page-size"});
  ArgParser parser(values, {"--plain", "--force"});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const std::string& out = parser.Positionals()[0];
  const std::string& movie_path = parser.Positionals()[1];
  const bool plain = parser.Has("--plain");
  if (plain && parser.Has("--cipher")) throw UsageError("--plain and --cipher exclude each other");
  const std::uint8_t cipher = ParseCipher(parser.Value("--cipher").value_or("Rijndael_256"));
  const std::uint8_t algorithm = ParseAlgorithm(parser.Value("--compression").value_or("ZLIB"));
  const auto mode = static_cast<std::uint8_t>(parser.IntValue("--mode", 6, 1, 9));
  const auto page_size = static_cast<std::uint16_t>(parser.IntValue("--page-size", 4096, 512, 65535));
  if (mvr::ReplacementFile::RequireReplaceable(out) && !parser.Has("--force")) {
    throw std::runtime_error("'" + out + "' exists; use --force to replace it");
  }
  struct stat movie_file {};
  std::vector<std::uint8_t> movie = ReadMovie(movie_path, movie_file);
  mvr::TMVRPassword password;
  if (!plain) {
    password = mvr::TMVRPassword(ReadNewPassword(parser, io), cipher);
    if (password.text.empty())
      throw std::runtime_error("An empty password is refused; use --plain for an unencrypted file");
  }
  mvr::ReplacementFile target(out, {.mode = kDatabaseFileMode});
  target.RefuseInput(movie_file, movie_path);
  mvr::DatabaseCreateOptions options;
  options.page_size = page_size;
  options.in_empty_file = true;
  mvr::DatabaseCatalog::CreateDatabase(target.ContentPath(), password, options);
  ProgressBar progress(io, static_cast<std::int64_t>(movie.size()));
  WriteContent(target.ContentPath(), password, algorithm, mode, movie, progress);
  progress.Finish();
  target.Commit();
  return kExitOk;
}

}  // namespace

Command MakePackCommand() {
  return {"pack", "build the player's content database from a movie", std::string(kUsage) + kPasswordHelp,
          RunPack};
}

}  // namespace mvrdb
