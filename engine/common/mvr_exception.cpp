/*
 * Composes the message texts of the two engine exceptions. EMVRException appends its native code
 * to a plain or formatted text before the platform base class is constructed, while
 * EMVREngineError looks up a fixed text by its negative code and sets the message afterwards.
 */
#include "engine/common/mvr_exception.h"

#include <array>
#include <utility>

namespace mvr {
namespace {

constexpr std::string_view kNativeErrorSuffix = " - Native error: ";

std::string TextMessage(std::int32_t code, std::string_view text) {
  // The precision pads a short code with zeros, whereas the width in FormatMessage pads with
  // blanks; five-digit codes look the same in both.
  return std::string(text) + std::string(kNativeErrorSuffix) + platform::Format("%.5d", {code});
}

std::string FormatMessage(std::int32_t code, std::string_view format,
                          std::initializer_list<platform::FormatArg> args) {
  // Arguments that do not fit yield no text rather than a second error, so the raw format and the
  // native code still reach the caller.
  auto text = platform::TryFormat(format, std::span<const platform::FormatArg>(args.begin(), args.size()));
  std::string body = text ? *text : std::string(format) + " Arguments are invalid!";
  return body + std::string(kNativeErrorSuffix) + platform::Format("%5d", {code});
}

}  // namespace

EMVRException::EMVRException(std::int32_t native_error, std::string_view text)
    : platform::Exception(TextMessage(native_error, text)), native_error_(native_error) {}

EMVRException::EMVRException(std::int32_t native_error, std::string_view format,
                             std::initializer_list<platform::FormatArg> args)
    : platform::Exception(FormatMessage(native_error, format, args)), native_error_(native_error) {}

std::string_view EMVREngineError::TextOf(std::int32_t error_code) {
  // Ordered by code, with -1 at index 0 and -13 at index 12. The empty entry must stay, or the
  // codes after it would shift.
  static constexpr std::array<std::string_view, 13> kTexts = {
      "Error adding record",
      "Error updating record",
      "Error deleting record",
      "Error updating record - record was modified by other process",
      "Error deleting record - record was modified by other process",
      "Error updating record - record was deleted by other process",
      "Error deleting record - record was deleted by other process",
      "",  // -8: the caller's text
      "Cannot update record in temporary mode",
      "Cannot delete record in temporary mode",
      "Cannot cancel operation in temporary mode",
      "Record is locked",
      "Table is locked",
  };
  // Guards the index below: 0, positive codes and anything under -13 return an empty text.
  if (error_code > -1 || error_code < -13) return {};
  return kTexts[static_cast<std::size_t>(-error_code - 1)];
}

EMVREngineError::EMVREngineError(std::int32_t error_code, std::string_view caller_text)
    : platform::EDatabaseError(""),
      error_code_(error_code),
      error_text_(error_code == -8 ? std::string(caller_text) : std::string(TextOf(error_code))) {
  // Set here because the base is constructed before error_text_ exists. Code -12 gives a message
  // ending in "# -12 Record is locked".
  SetMessage("Molvenar Engine Error # " + std::to_string(error_code_) + " " + error_text_);
}

}  // namespace mvr
