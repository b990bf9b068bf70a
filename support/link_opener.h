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

// The link written with nothing that a command line splits or that a handler reading its line in
// the ANSI code page loses: each byte of a control character, a blank, a double quote or a
// character outside ASCII becomes "%" and two hexadecimal digits (the percent-encoding that URL
// parsers apply to these anyway, so the address stays the same). Windows' link handler hands
// the raw rest of its command line on, so the link must need no quoting to arrive whole.
std::string link_for_command_line(std::string_view link);

// A Windows command line that the C runtime's parser splits back into exactly `words`: a word
// is quoted when it is empty or holds a blank, tab or quote; inside quotes a quote is escaped
// and the backslashes before a quote or the closing quote are doubled. Used by the Windows
// opener; portable so that it is tested everywhere.
std::string windows_command_line(const std::vector<std::string>& words);

}  // namespace till::support
