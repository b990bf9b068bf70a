// Hands a link to the desktop's default handler (browser, mail program). The handler is
// started without a shell, with the link as its one argument, and is not waited for.
#pragma once
#include <string>
#include <string_view>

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

}  // namespace till::support
