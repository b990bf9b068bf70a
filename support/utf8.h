// UTF-8 decoding, validation and encoding.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace till::support {

// Decodes the code point at `pos` and moves past it; a malformed, overlong or surrogate
// sequence gives nothing and leaves `pos` where it was.
inline std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char continuation = byte(pos + i);
    if ((continuation & 0xC0u) != 0x80u) return std::nullopt;
    value = (value << 6) | (continuation & 0x3Fu);
  }
  const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
  if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  pos += length;
  return value;
}

// Decodes one code point at `pos`; a malformed sequence gives U+FFFD and moves one byte.
inline char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  if (auto c = next_code_point(text, pos)) return *c;
  ++pos;
  return U'\uFFFD';
}

inline bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!next_code_point(text, pos)) return false;
  }
  return true;
}

inline void encode_utf8(std::string& sink, char32_t c) {
  if (c < 0x80) {
    sink += static_cast<char>(c);
  } else if (c < 0x800) {
    sink += static_cast<char>(0xC0 | (c >> 6));
    sink += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    sink += static_cast<char>(0xE0 | (c >> 12));
    sink += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    sink += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    sink += static_cast<char>(0xF0 | (c >> 18));
    sink += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    sink += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    sink += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace till::support
