#include "shell/content_road.h"

namespace shell {

void RunContentRoad(IContentDatabase& database, IContentTable& table, IMovieTarget& movie,
                    const std::filesystem::path& content_dir, const std::string& password) {
  database.SetDatabaseFileName((content_dir / kContentDatabaseFile).string());
  database.SetPassword(password);
  database.SetDisableTempFiles(true);  // the movie never touches the disk
  database.Open();
  table.SetTableName(kContentTable);
  table.Open();
  {
    auto memory = std::make_unique<platform::TMemoryStream>();
    IContentField& field = table.FieldByName(kMovieField);
    std::unique_ptr<platform::TStream> blob = table.CreateBlobStream(field, TBlobStreamMode::bmRead);
    std::int64_t size = blob->Size();
    if (size > 0) memory->CopyFrom(*blob, size);
    memory->SetPosition(0);
    movie.LoadMovieFromStream(*memory);
    memory.reset();  // the memory stream goes first, then the BLOB stream
    blob.reset();
  }
  movie.Rewind();
  table.Close();
  database.Close();
}

}  // namespace shell
