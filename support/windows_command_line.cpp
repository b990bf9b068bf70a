/*
 * Joins the words with single spaces into one line, quoting and escaping those that need it.
 */
#include "support/windows_command_line.h"

#include <cstddef>
#include <string_view>

namespace till::support {
namespace {

void append_quoted(std::string& line, std::string_view word) {
  // Backslashes alone call for no quoting, because they are literal unless a quote follows.
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += word;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only in front of a quote: there each one is doubled.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  // The closing quote comes next, so a word ending in one backslash ends in two here.
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string windows_command_line(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    append_quoted(line, word);
  }
  return line;
}

}  // namespace till::support
