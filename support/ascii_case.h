// ASCII letter case, as protocols, URLs and Windows' file names compare it: only A to Z and a to
// z fold; every other byte, those of UTF-8 sequences included, stays as it is, whatever the
// locale.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace till::support {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace till::support
