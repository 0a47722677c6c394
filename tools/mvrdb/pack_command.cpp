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
#include <string_view>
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
    "  --force              replace an existing OUT (a regular file other than MOVIE)\n"
    "  --any-content        store MOVIE even when it does not start as a movie\n"
    "                       (FWS, CWS or ZWS)\n\n"
    "The movie is read, compressed and written block by block: memory stays\n"
    "small whatever its size.\n";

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

// The movie, read piece by piece through one descriptor opened once (what
// it is, for the same-file check, is taken from that descriptor).
class MovieReader {
 public:
  explicit MovieReader(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("Cannot open movie '" + path + "': " + std::strerror(errno));
    if (::fstat(fd_, &stat_) != 0) Fail();
    if (S_ISDIR(stat_.st_mode)) throw std::runtime_error("Movie '" + path + "' is a directory, not a file");
    if (S_ISREG(stat_.st_mode) && stat_.st_size > kMaxMovie) TooLarge();
  }
  ~MovieReader() { ::close(fd_); }
  MovieReader(const MovieReader&) = delete;
  MovieReader& operator=(const MovieReader&) = delete;

  const struct stat& Stat() const { return stat_; }
  // Size for the progress bar: the file's, or 0 for a pipe or device.
  std::int64_t ExpectedSize() const { return S_ISREG(stat_.st_mode) ? stat_.st_size : 0; }

  // Up to `size` bytes; fewer only at the end.
  std::size_t Read(std::uint8_t* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(fd_, buffer + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail();
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    total_ += got;
    if (total_ > static_cast<std::uint64_t>(kMaxMovie)) TooLarge();
    return got;
  }

 private:
  static constexpr std::int64_t kMaxMovie = 0x7FFFFFFF;
  [[noreturn]] void Fail() const {
    throw std::runtime_error("Cannot read movie '" + path_ + "': " + std::strerror(errno));
  }
  [[noreturn]] void TooLarge() const {
    throw std::runtime_error("Movie '" + path_ + "' is larger than 2 GiB");
  }

  std::string path_;
  int fd_ = -1;
  struct stat stat_ {};
  std::uint64_t total_ = 0;
};

// A movie starts with "FWS" (plain), "CWS" (zlib) or "ZWS" (LZMA).
bool HasMovieSignature(const std::uint8_t* bytes, std::size_t size) {
  if (size < 3 || bytes[1] != 'W' || bytes[2] != 'S') return false;
  return bytes[0] == 'F' || bytes[0] == 'C' || bytes[0] == 'Z';
}

// The movie's first piece, refused unless it starts as a movie or any
// content is allowed.
std::size_t ReadFirstPiece(MovieReader& movie, const std::string& path, bool any_content,
                           std::vector<std::uint8_t>& piece) {
  const std::size_t got = movie.Read(piece.data(), piece.size());
  if (!any_content && !HasMovieSignature(piece.data(), got)) {
    throw std::runtime_error("'" + path + "' is not a movie (it does not start with FWS, CWS or ZWS); " +
                             "use --any-content to store it anyway");
  }
  return got;
}

// Streams the movie into the new content database: each piece read is
// compressed block by block and its pages written as they fill.
void WriteContent(const std::string& file, const mvr::TMVRPassword& password, std::uint8_t algorithm,
                  std::uint8_t mode, MovieReader& movie, std::vector<std::uint8_t>& piece, std::size_t got,
                  ProgressBar& progress) {
  mvr::DatabaseCatalog catalog(file, password, false);
  mvr::TMVRFieldDefs fields;
  mvr::TMVRFieldDef& flash = fields.AddField(kField, kAdvancedBlob);
  flash.BlobCompressionAlgorithm = algorithm;
  flash.BlobCompressionMode = algorithm == 0 ? 0 : mode;
  auto table = mvr::TMVRDiskTable::Create(catalog, kTable, fields, mvr::TMVRConstraintDefs(),
                                          mvr::TMVRIndexDefs(), kSession);
  std::vector<std::uint8_t> record = table->NewRecordBuffer();
  auto writer = table->OpenBlobWriter(kSession, 0);
  while (got > 0) {
    writer->Write(piece.data(), got);
    progress.Update(writer->Size());
    got = movie.Read(piece.data(), piece.size());
  }
  table->BlobManager()->StoreWrittenBlob(record, 0, *writer);
  progress.Stage("writing the database");
  table->InsertRecord(kSession, record);
  table->ReleaseRecordBuffer(record);
}

struct PackOptions {
  std::string out;
  std::string movie;
  bool plain = false;
  bool any_content = false;
  std::uint8_t cipher = 0;
  std::uint8_t algorithm = 0;
  std::uint8_t mode = 0;
  std::uint16_t page_size = 0;
};

PackOptions ParseOptions(const ArgParser& parser) {
  PackOptions options;
  options.out = parser.Positionals()[0];
  options.movie = parser.Positionals()[1];
  options.plain = parser.Has("--plain");
  options.any_content = parser.Has("--any-content");
  if (options.plain && parser.Has("--cipher")) throw UsageError("--plain and --cipher exclude each other");
  options.cipher = ParseCipher(parser.Value("--cipher").value_or("Rijndael_256"));
  options.algorithm = ParseAlgorithm(parser.Value("--compression").value_or("ZLIB"));
  options.mode = static_cast<std::uint8_t>(parser.IntValue("--mode", 6, 1, 9));
  options.page_size = static_cast<std::uint16_t>(parser.IntValue("--page-size", 4096, 512, 65535));
  return options;
}

int RunPack(const std::vector<std::string>& args, CommandIo& io) {
  std::set<std::string> values = PasswordOptions();
  values.insert({"--cipher", "--compression", "--mode", "--page-size"});
  ArgParser parser(values, {"--plain", "--force", "--any-content"});
  parser.Parse(args);
  parser.RequirePositionals(2, 2);
  const PackOptions options = ParseOptions(parser);
  if (mvr::ReplacementFile::RequireReplaceable(options.out) && !parser.Has("--force")) {
    throw std::runtime_error("'" + options.out + "' exists; use --force to replace it");
  }
  // A movie that is refused is refused before a password is asked for.
  MovieReader movie(options.movie);
  std::vector<std::uint8_t> piece(kChunk);
  const std::size_t first = ReadFirstPiece(movie, options.movie, options.any_content, piece);
  mvr::TMVRPassword password;
  if (!options.plain) {
    password = mvr::TMVRPassword(ReadNewPassword(parser, io), options.cipher);
    if (password.text.empty())
      throw std::runtime_error("An empty password is refused; use --plain for an unencrypted file");
  }
  mvr::ReplacementFile target(options.out, {.mode = kDatabaseFileMode});
  target.RefuseInput(movie.Stat(), options.movie);
  ProgressBar progress(io, movie.ExpectedSize());
  progress.Update(0);
  mvr::DatabaseCreateOptions create;
  create.page_size = options.page_size;
  create.in_empty_file = true;
  mvr::DatabaseCatalog::CreateDatabase(target.ContentPath(), password, create);
  WriteContent(target.ContentPath(), password, options.algorithm, options.mode, movie, piece, first, progress);
  progress.Stage("syncing to disk");
  target.Commit();
  progress.Stage("done");
  progress.Finish();
  return kExitOk;
}

}  // namespace

Command MakePackCommand() {
  return {"pack", "build the player's content database from a movie", std::string(kUsage) + kPasswordHelp,
          RunPack};
}

}  // namespace mvrdb
