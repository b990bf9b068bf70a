// Texts for operating-system error codes.
#pragma once
#include <string>

namespace till::support {

// The system's message for an errno value, then " (os error N)",
// e.g. "No such file or directory (os error 2)".
std::string os_error_text(int errno_code);

}  // namespace till::support
