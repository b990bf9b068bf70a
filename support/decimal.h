// Whole numbers written in decimal, read strictly: the whole text is the number, with no blank,
// base prefix, fraction or exponent. A signed type takes one leading "+" or "-"; an unsigned type
// takes digits only. A value that does not fit the type is no number.
#pragma once
#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace till::support {

template <std::integral T>
std::optional<T> parse_decimal(std::string_view text) {
  if constexpr (std::is_signed_v<T>) {
    // from_chars takes a "-" but not a "+".
    if (text.starts_with('+')) {
      text.remove_prefix(1);
      if (text.starts_with('-')) return std::nullopt;
    }
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace till::support
