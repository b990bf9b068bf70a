// Texts for operating-system error codes.
#pragma once
#include <string>
#include <system_error>

namespace till::support {

// The system's message for one of its own error codes (errno on POSIX systems, a GetLastError()
// code on Windows), then " (os error N)", e.g. "No such file or directory (os error 2)".
std::string os_error_text(int code);

// The same for a standard-library error code: the system's own codes as above, any other with
// its category's message.
std::string os_error_text(const std::error_code& code);

}  // namespace till::support
