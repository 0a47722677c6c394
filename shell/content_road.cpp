#include "shell/content_road.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace shell {
namespace {

// The stream's bytes from its position (a new stream's start), read straight
// into one buffer of the final size, `room.before` bytes in, in reads as
// large as a read can be: a compressed BLOB decodes the blocks of one read on
// several threads. The returned stream stands at the first byte read.
std::unique_ptr<platform::TMemoryStream> ReadWholeStream(platform::TStream& stream, const TMovieRoom& room) {
  const std::int64_t size = stream.Size();
  std::uint64_t total = 0;
  if (size < 0 || __builtin_add_overflow(static_cast<std::uint64_t>(size), room.before, &total) ||
      __builtin_add_overflow(total, room.after, &total) || total > std::vector<std::uint8_t>().max_size()) {
    throw platform::EStreamError("Invalid stream size");
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(total));
  bytes.resize(room.before + static_cast<std::size_t>(size));
  constexpr std::int64_t kLargestRead = std::numeric_limits<std::int32_t>::max();
  for (std::int64_t done = 0; done < size;) {
    const auto n = static_cast<std::int32_t>(std::min(size - done, kLargestRead));
    stream.ReadBuffer(bytes.data() + room.before + done, n);
    done += n;
  }
  auto memory = std::make_unique<platform::TMemoryStream>(std::move(bytes));
  memory->SetPosition(static_cast<std::int64_t>(room.before));
  return memory;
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
    std::unique_ptr<platform::TMemoryStream> memory = ReadWholeStream(*blob, movie.MovieRoom());
    movie.LoadMovieFromStream(*memory);
    memory.reset();  // the memory stream goes first, then the BLOB stream
    blob.reset();
  }
  movie.Rewind();
  table.Close();
  database.Close();
}

}  // namespace shell
