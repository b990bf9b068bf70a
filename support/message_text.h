// Values quoted inside error texts.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace till::support {

// How many bytes of a value an error text quotes at most.
inline constexpr std::size_t quoted_value_limit = 100;

// `value` as an error text quotes it: whole when short, else its first bytes up to the limit
// (never splitting a UTF-8 character) followed by "…", so that a huge value cannot make a huge
// message or window title.
inline std::string quoted_value(std::string_view value) {
  if (value.size() <= quoted_value_limit) return std::string(value);
  std::size_t end = quoted_value_limit;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return std::string(value.substr(0, end)) + "…";
}

}  // namespace till::support
