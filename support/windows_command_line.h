// Windows starts a program with one command line, which the program's C runtime splits back
// into words. Process start and the link opener write theirs here; portable, so that it is
// tested everywhere.
#pragma once
#include <string>
#include <vector>

namespace till::support {

// A Windows command line that the C runtime's parser splits back into exactly `words`: a word
// is quoted when it is empty or holds a blank, tab or quote; inside quotes a quote is escaped
// and the backslashes before a quote or the closing quote are doubled.
std::string windows_command_line(const std::vector<std::string>& words);

}  // namespace till::support
