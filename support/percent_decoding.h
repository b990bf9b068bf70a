// Percent-decoding: a "%" with two hexadecimal digits stands for the byte they write. What a
// "%" without two such digits means is the caller's to say: a malformed text (strict), or a "%"
// like any other character (lenient, as URLs read it).
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace till::support {

// The value of a hexadecimal digit (either case); -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class StrayPercent { Refused, Kept };

// The decoded text; nullopt when a "%" without two hex digits is refused.
inline std::optional<std::string> percent_decode(std::string_view text, StrayPercent stray) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high < 0 ? -1 : hex_digit_value(text[i + 2]);
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (text[i] == '%' && stray == StrayPercent::Refused) {
      return std::nullopt;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace till::support
