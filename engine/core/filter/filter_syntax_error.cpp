/*
 * Builds the syntax error with its position and turns byte offsets into the character positions it
 * reports.
 */
#include "engine/core/filter/filter_syntax_error.h"

#include "engine/common/project_errors.h"

namespace mvr {

EMVRFilterSyntaxError::EMVRFilterSyntaxError(std::int32_t position, std::string_view what)
    : EMVRException(project_errors::kFilterSyntax, "Filter expression error at position %d: %s",
                    {position, std::string(what)}),
      position_(position) {}

// In é = 1 the equals sign is at byte 3 but position 3, not 4, since é takes two bytes. An offset
// past the end counts the whole text.
std::int32_t CharacterPosition(std::string_view text, std::size_t offset) {
  std::int32_t position = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    // Continuation bytes of a UTF-8 sequence do not start a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
  }
  return position;
}

}  // namespace mvr
