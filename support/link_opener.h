// Hands a link to the desktop's default handler (browser, mail program). The handler is
// started without a shell, with the link as its one argument, and is not waited for.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace till::support {

// The error is the start failure's text, e.g. "No such file or directory (os error 2)".
Status<> open_link(std::string_view link);

// A Windows command line that the C runtime's parser splits back into exactly `words`: a word
// is quoted when it is empty or holds a blank, tab or quote; inside quotes a quote is escaped
// and the backslashes before a quote or the closing quote are doubled. Used by the Windows
// opener; portable so that it is tested everywhere.
std::string windows_command_line(const std::vector<std::string>& words);

}  // namespace till::support
