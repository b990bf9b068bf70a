/*
 * Codes of the system category go by number to the int overload; others format their own message.
 */
#include "support/os_error.h"

namespace till::support {

std::string os_error_text(const std::error_code& code) {
  if (code.category() == std::system_category()) return os_error_text(code.value());
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace till::support
