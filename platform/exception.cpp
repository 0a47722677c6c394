/*
 * Builds and raises the platform's error texts: DatabaseError composes its message through
 * DatabaseErrorMessage before throwing, and ExceptionMessage prefers Message() to what() because a
 * C string ends at its first zero byte.
 */
#include "platform/exception.h"

namespace platform {

std::string DatabaseErrorMessage(std::string_view component_name, std::string_view text) {
  if (component_name.empty()) return std::string(text);
  std::string message(component_name);
  message += ": ";
  message += text;
  return message;
}

std::string ExceptionMessage(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return error.what();
}

void DatabaseError(std::string_view text, std::string_view component_name) {
  throw EDatabaseError(DatabaseErrorMessage(component_name, text));
}

}  // namespace platform
