// Reading the web-platform tests' shared JSON data (tests/support/data).
#pragma once
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

namespace till::support::test_data {

inline bool is_surrogate_escape(std::string_view text, std::size_t at, char first, char last) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at + 3])));
  return (text[at + 2] == 'd' || text[at + 2] == 'D') && c >= first && c <= last;
}

// A script engine turns a lone surrogate into U+FFFD before the standards see the text; the
// JSON reader refuses it, so the data's lone surrogates are replaced first.
inline std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const bool high = is_surrogate_escape(text, i, '8', 'B');
    if (high && is_surrogate_escape(text, i + 6, 'C', 'F')) {
      out += text.substr(i, 12);
      i += 11;
    } else if (high || is_surrogate_escape(text, i, 'C', 'F')) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += text.substr(i, 2);
      i += 1;
    }
  }
  return out;
}

inline nlohmann::json load(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

}  // namespace till::support::test_data
