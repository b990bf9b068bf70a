// Hands a link to the desktop's default handler (browser, mail program). The handler is
// started without a shell, with the link as its one argument, and is not waited for.
#pragma once
#include <string_view>

#include "support/result.h"

namespace till::support {

// The error is the start failure's text, e.g. "No such file or directory (os error 2)".
Status<> open_link(std::string_view link);

}  // namespace till::support
