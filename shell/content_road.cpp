#include "shell/content_road.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace shell {
namespace {

// The stream's bytes from its position (a new stream's start), read straight into one buffer in reads
// as large as a read can be: a compressed BLOB decodes the blocks of one read
// on several threads.
std::vector<std::uint8_t> ReadWholeStream(platform::TStream& stream) {
  const std::int64_t size = stream.Size();
  if (size < 0 || static_cast<std::uint64_t>(size) > std::vector<std::uint8_t>().max_size()) {
    throw platform::EStreamError("Invalid stream size");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  constexpr std::int64_t kLargestRead = std::numeric_limits<std::int32_t>::max();
  for (std::int64_t done = 0; done < size;) {
    const auto n = static_cast<std::int32_t>(std::min(size - done, kLargestRead));
    stream.ReadBuffer(bytes.data() + done, n);
    done += n;
  }
  return bytes;
}

}  // namespace

void RunContentRoad(IContentDatabase& database, IContentTable& table, IMovieTarget& movie,
                    const std::filesystem::path& content_dir, const std::string& password) {
  database.SetDatabaseFileName((content_dir / kContentDatabaseFile).string());
  database.SetPassword(password);
  database.SetDisableTempFiles(true);  // the movie never touches the disk
  database.Open();
  table.SetTableName(kContentTable);
  table.Open();
  {
    IContentField& field = table.FieldByName(kMovieField);
    std::unique_ptr<platform::TStream> blob = table.CreateBlobStream(field, TBlobStreamMode::bmRead);
    auto memory = std::make_unique<platform::TMemoryStream>(ReadWholeStream(*blob));
    movie.LoadMovieFromStream(*memory);
    memory.reset();  // the memory stream goes first, then the BLOB stream
    blob.reset();
  }
  movie.Rewind();
  table.Close();
  database.Close();
}

}  // namespace shell
