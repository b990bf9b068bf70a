// UTF-8 texts to and from UTF-16 texts: the spooler's printer names and the wide texts of the
// Windows calls. A surrogate pair is one code point; each unpaired surrogate, and each byte of a
// malformed UTF-8 sequence, becomes U+FFFD. Nothing else is tested or cut: a NUL goes across
// like any other character.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "support/utf8.h"

namespace till::support {

// `Unit` is a 16-bit character type: char16_t, or wchar_t where wide texts are UTF-16.
template <class Unit>
std::basic_string<Unit> utf16_from_utf8(std::string_view utf8) {
  static_assert(sizeof(Unit) == 2, "a UTF-16 unit");
  std::basic_string<Unit> utf16;
  utf16.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t c = decode_utf8(utf8, pos);
    if (c >= 0x10000) {
      utf16 += static_cast<Unit>(0xD800 + ((c - 0x10000) >> 10));
      utf16 += static_cast<Unit>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      utf16 += static_cast<Unit>(c);
    }
  }
  return utf16;
}

template <class Unit>
std::string utf8_from_utf16(std::basic_string_view<Unit> utf16) {
  static_assert(sizeof(Unit) == 2, "a UTF-16 unit");
  const auto high = [](char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto low = [](char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  std::string utf8;
  utf8.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = static_cast<char16_t>(utf16[i]);
    const char32_t next = i + 1 < utf16.size() ? static_cast<char16_t>(utf16[i + 1]) : 0;
    if (high(unit) && low(next)) {
      encode_utf8(utf8, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else {
      // The unit after an unpaired high surrogate is read on its own.
      encode_utf8(utf8, high(unit) || low(unit) ? U'\uFFFD' : unit);
    }
  }
  return utf8;
}

// The wchar_t forms, for Windows builds: there a wide text is UTF-16.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace till::support
