/*
 * Finds a page's background colour by scanning its text, without an HTML or CSS parser. The page
 * is lowercased, the body tag cut out, its style value split at the semicolons, and each
 * background declaration handed to the hex reader. Whatever does not fit on the way gives no
 * colour rather than an error, so callers must be ready for none.
 */
#include "shell/placeholder.h"

#include <cctype>
#include <string>

#include "support/ascii_case.h"

namespace till::shell {
namespace {

// Takes lower case only; body_background lowercases the whole page first.
std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// "#rrggbb" or "#rgb" at the start of `text` (lower case), ended by anything but a hex digit.
std::optional<Rgb> hex_colour(std::string_view text) {
  if (text.empty() || text.front() != '#') return std::nullopt;
  text.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < text.size() && hex_digit(text[digits])) ++digits;
  // The count must be exact: four or eight digits give none, while text after the colour, as in
  // "#fff url(x)", is ignored.
  if (digits == 6) {
    auto pair = [&](std::size_t at) { return static_cast<std::uint8_t>(*hex_digit(text[at]) * 16 + *hex_digit(text[at + 1])); };
    return Rgb{pair(0), pair(2), pair(4)};
  }
  if (digits == 3) {
    // A single digit stands for itself doubled, and times 17 does that: "a" is 10, giving 170,
    // which is "aa".
    auto twice = [&](std::size_t at) { return static_cast<std::uint8_t>(*hex_digit(text[at]) * 17); };
    return Rgb{twice(0), twice(1), twice(2)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Rgb> body_background(std::string_view html) {
  const std::string page = support::ascii_lowercase(html);
  const std::size_t body = page.find("<body");
  if (body == std::string::npos) return std::nullopt;
  const std::size_t tag_end = page.find('>', body);
  // Cut at the tag's end so that a style on a later element is not taken for the body's.
  const std::string_view tag = std::string_view(page).substr(body, tag_end == std::string::npos ? std::string::npos : tag_end - body);
  const std::size_t style = tag.find("style=");
  if (style == std::string_view::npos) return std::nullopt;
  std::string_view declarations = tag.substr(style + 6);
  if (!declarations.empty() && (declarations.front() == '"' || declarations.front() == '\'')) {
    const char quote = declarations.front();
    declarations.remove_prefix(1);
    declarations = declarations.substr(0, declarations.find(quote));
  }
  // The last declaration of the background wins, as in CSS; one that is no plain colour
  // leaves none that can be told.
  std::optional<Rgb> found;
  while (!declarations.empty()) {
    const std::size_t end = declarations.find(';');
    std::string_view declaration = declarations.substr(0, end);
    // Cut off before the checks below, so that their continue still moves on to the next
    // declaration.
    declarations = end == std::string_view::npos ? std::string_view() : declarations.substr(end + 1);
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    auto trimmed = [](std::string_view text) {
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
      while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
      return text;
    };
    const std::string_view property = trimmed(declaration.substr(0, colon));
    if (property != "background" && property != "background-color") continue;
    found = hex_colour(trimmed(declaration.substr(colon + 1)));
  }
  return found;
}

std::optional<Rgb> placeholder_background(const capabilities::AssetTable& assets) {
  const auto page = assets.get("/index.html");
  if (!page) return std::nullopt;
  // The view borrows the page's bytes, which live until this returns; the colour is a copy.
  return body_background(std::string_view(reinterpret_cast<const char*>(page->data()), page->size()));
}

}  // namespace till::shell
