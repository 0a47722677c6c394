// The platform's exception classes: the base of every error the system raises,
// the database error raised by data components, and the conversion error of
// the platform's formatting and conversion functions.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace platform {

// Base of all exceptions of the system; carries its message.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// Raised by data components; see DatabaseErrorMessage for the component-name rule.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// Raised when a value or a format does not convert.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A component's database error text: "name: text" for a named component, the text alone otherwise.
std::string DatabaseErrorMessage(std::string_view component_name, std::string_view text);

// The whole message of any exception: Message() of the system's own (which
// may hold zero bytes, from names and values of a file), what() otherwise.
// Not for a screen as it is: see EscapeForDisplay.
std::string ExceptionMessage(const std::exception& error);

// Raises EDatabaseError with DatabaseErrorMessage(component_name, text).
[[noreturn]] void DatabaseError(std::string_view text, std::string_view component_name = {});

}  // namespace platform
