/*
 * Reads and writes the small building blocks of stored metadata: exact byte runs, counts and two
 * forms of short string. The transfers go through ReadChecked and WriteChecked, and each carries a
 * code that identifies the item, so callers give separate codes for a length and its characters.
 * Content that breaks a format rule raises kMetadataMalformed instead. The matching read and write
 * functions must agree on the layout, including the width of the size.
 */
#include "engine/core/metadata/stream_io.h"

#include "engine/common/mvr_exception.h"
#include "engine/common/project_errors.h"
#include "engine/compression/checked_stream.h"

namespace mvr::metadata_io {

void ReadExact(platform::TStream& stream, void* buffer, std::int32_t count, std::int32_t code) {
  ReadChecked(buffer, count, stream, code);
}

void WriteExact(platform::TStream& stream, const void* buffer, std::int32_t count, std::int32_t code) {
  WriteChecked(buffer, count, stream, code);
}

// The one-byte length limits the buffer to 255 characters whatever the stream contains. A length
// of 0 gives an empty string.
std::string ReadShortString(platform::TStream& stream, std::int32_t length_code, std::int32_t chars_code) {
  const std::uint8_t length = Read<std::uint8_t>(stream, length_code);
  std::string text(length, '\0');
  ReadExact(stream, text.data(), length, chars_code);
  return text;
}

void WriteShortString(platform::TStream& stream, const std::string& text, std::int32_t length_code,
                      std::int32_t chars_code) {
  // Checked before anything is written, because the cast below would cut a length of 256 down to 0
  // and the characters would then be read as the next item.
  if (text.size() > 255) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {"name longer than 255 characters"});
  }
  Write<std::uint8_t>(stream, static_cast<std::uint8_t>(text.size()), length_code);
  WriteExact(stream, text.data(), static_cast<std::int32_t>(text.size()), chars_code);
}

// Meant to be called after the last item has been read. At position 96 of a 100-byte stream it
// reports 4 bytes left over; a position beyond the end gives a negative number and throws as well.
void RequireStreamEnd(platform::TStream& stream) {
  const std::int64_t left = stream.Size() - stream.Position();
  if (left != 0) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {std::to_string(left) + " bytes after the page-index roots"});
  }
}

// The stored size counts the length byte plus the room for characters. With size 10 and a length
// byte of 3, the name is bytes 1 to 3 and the other 6 are read but ignored. The caller must pass
// the same wide_size as was used for writing, since the stream does not tell which form it holds.
std::string ReadStoredShortString(platform::TStream& stream, bool wide_size, std::int32_t size_code,
                                  std::int32_t bytes_code) {
  const std::int32_t size =
      wide_size ? Read<std::int32_t>(stream, size_code) : Read<std::uint8_t>(stream, size_code);
  // At least one byte is needed because bytes[0] is read below, and 256 is the length byte plus
  // the longest name. The upper limit matters for the four-byte size alone, as a single byte ends
  // at 255.
  if (size < 1 || size > 256) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {"stored name size outside 1..256"});
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ReadExact(stream, bytes.data(), size, bytes_code);
  // The name is the length byte's count of characters; a shorter name than
  // the stored bytes could hold leaves the rest unused.
  const std::size_t length = static_cast<std::uint8_t>(bytes[0]);
  // One stored byte is the length itself, so size 4 allows at most 3 characters. Without this
  // check substr would quietly return a shorter name than the record claims.
  if (length > static_cast<std::size_t>(size - 1)) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {"stored name longer than its stored bytes"});
  }
  return bytes.substr(1, length);
}

void WriteStoredShortString(platform::TStream& stream, const std::string& text, bool wide_size,
                            std::int32_t size_code, std::int32_t bytes_code) {
  // A one-byte size holds at most 255, so that form carries names up to 254.
  if (text.size() > (wide_size ? 255u : 254u)) {
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s",
                        {"name longer than 255 characters"});
  }
  // Writes no unused room: a name of 5 characters has size 6. A 255-character name has size 256,
  // which needs the four-byte form.
  const std::int32_t size = static_cast<std::int32_t>(text.size()) + 1;
  if (wide_size) {
    Write<std::int32_t>(stream, size, size_code);
  } else {
    Write<std::uint8_t>(stream, static_cast<std::uint8_t>(size), size_code);
  }
  // The length byte and the characters are joined so that they go out as one item under
  // bytes_code.
  std::string bytes(1, static_cast<char>(text.size()));
  bytes += text;
  WriteExact(stream, bytes.data(), size, bytes_code);
}

// Rejects negative counts but sets no upper limit, so callers should read item by item and not
// reserve memory from the result. The text in what becomes the detail of the error message.
std::int32_t ReadCount(platform::TStream& stream, std::int32_t code, const char* what) {
  const std::int32_t count = Read<std::int32_t>(stream, code);
  if (count < 0)
    throw EMVRException(project_errors::kMetadataMalformed, "Invalid table metadata: %s", {what});
  return count;
}

}  // namespace mvr::metadata_io
