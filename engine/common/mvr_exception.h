// The engine's exceptions.
//
// EMVRException is every engine failure: a message and the five-digit native
// code that names the place that raised it. EMVREngineError is the error of
// the write path after an engine record operation reported a negative result.
// Both are plain values, safe to copy and to throw across threads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/exception.h"
#include "platform/format.h"

namespace mvr {

class EMVRException : public platform::Exception {
 public:
  // Message: text + " - Native error: " + code as "%.5d".
  EMVRException(std::int32_t native_error, std::string_view text);
  // Message: the formatted text (or the format + " Arguments are invalid!" when
  // the arguments do not fit) + " - Native error: " + code as "%5d".
  EMVRException(std::int32_t native_error, std::string_view format,
                std::initializer_list<platform::FormatArg> args);

  std::int32_t NativeError() const noexcept { return native_error_; }

 private:
  std::int32_t native_error_;
};

class EMVREngineError : public platform::EDatabaseError {
 public:
  // `caller_text` is the ErrorText for code -8 and ignored otherwise.
  explicit EMVREngineError(std::int32_t error_code, std::string_view caller_text = {});

  std::int32_t ErrorCode() const noexcept { return error_code_; }
  const std::string& ErrorText() const noexcept { return error_text_; }

  // The fixed text of an error code (-1..-13 except -8); empty for others.
  static std::string_view TextOf(std::int32_t error_code);

 private:
  std::int32_t error_code_;
  std::string error_text_;
};

}  // namespace mvr
