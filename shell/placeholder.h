// The look of the placeholder page, for a window to wear until its page can paint.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "capabilities/app_context.h"

namespace till::shell {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The background colour that a page's body gives itself in its style attribute ("background"
// or "background-color", as #rrggbb or #rgb); none when it gives none.
std::optional<Rgb> body_background(std::string_view html);

// The background of the embedded placeholder page, "/index.html".
std::optional<Rgb> placeholder_background(const capabilities::AssetTable& assets);

}  // namespace till::shell
