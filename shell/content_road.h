// The content road: reads the main movie from the BLOB field "flash" of the
// first record of table "baby" in the content database "ya.rar", hands it to
// the movie control from memory, rewinds it, and closes table and database.
//
// The database and table components are reached through the small interfaces
// below, which carry exactly the calls the road makes on them; the engine's
// components implement them. Any error ends the road at its step and
// propagates; objects opened before stay open (the window closes them).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/blob_stream_mode.h"
#include "platform/memory_stream.h"
#include "platform/stream.h"

namespace shell {

// The database connection component (learn2), as the road uses it. Destroying
// it closes an open connection.
class IContentDatabase {
 public:
  virtual ~IContentDatabase() = default;
  virtual void SetDatabaseFileName(const std::string& file_name) = 0;
  // A plain value; nothing is checked until Open.
  virtual void SetPassword(const std::string& password) = 0;
  // Keeps the cursors of this database off temporary files.
  virtual void SetDisableTempFiles(bool disable) = 0;
  // Connects; asks for another password while the file rejects it and one is supplied.
  virtual void Open() = 0;
  virtual void Close() = 0;
};

// One field of an open table, as FieldByName returns it. Owned by the table.
class IContentField {
 public:
  virtual ~IContentField() = default;
};

using TBlobStreamMode = platform::TBlobStreamMode;

// The table component (MVRTable3), as the road uses it. Destroying it closes it.
class IContentTable {
 public:
  virtual ~IContentTable() = default;
  virtual void SetTableName(const std::string& table_name) = 0;
  // Opens the table standing on its first record in natural order.
  virtual void Open() = 0;
  // The field of that name; raises "Field '%s' not found" (with the table's name) when none.
  virtual IContentField& FieldByName(const std::string& field_name) = 0;
  // A BLOB stream on `field` of the current record; the caller owns it.
  virtual std::unique_ptr<platform::TStream> CreateBlobStream(IContentField& field, TBlobStreamMode mode) = 0;
  virtual void Close() = 0;
};

// Room the movie control wants in the memory stream around the movie: the
// road reads the BLOB into a buffer with `before` bytes in front of it and
// capacity for `after` bytes behind it, so that the control composes its
// state in that buffer and serves the movie from where it was read.
struct TMovieRoom {
  std::size_t before = 0;
  std::size_t after = 0;
};

// The movie control's calls the road makes.
class IMovieTarget {
 public:
  virtual ~IMovieTarget() = default;
  virtual TMovieRoom MovieRoom() { return {}; }
  // `stream` stands at the movie's first byte (MovieRoom().before); the target
  // may take its buffer over, the road frees the stream right after.
  virtual void LoadMovieFromStream(platform::TMemoryStream& stream) = 0;
  virtual void Rewind() = 0;
};

inline constexpr const char* kContentDatabaseFile = "ya.rar";
inline constexpr const char* kContentTable = "baby";
inline constexpr const char* kMovieField = "flash";

// Runs the road with the database in `content_dir` and `password`.
void RunContentRoad(IContentDatabase& database, IContentTable& table, IMovieTarget& movie,
                    const std::filesystem::path& content_dir, const std::string& password);

}  // namespace shell
