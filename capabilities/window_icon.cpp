// The default window icon, drawn when the program is compiled: a navy field with a white
// open triangle in the middle.
#include <array>

#include "capabilities/app_context.h"

namespace till::capabilities {
namespace {

constexpr int kSize = 32;
constexpr double kStroke = 2.5;  // width of the triangle's outline, in pixels

struct Point {
  double x, y;
};
// Corners in clockwise order on screen (y grows downwards).
constexpr Point kCorners[3] = {{16.0, 6.0}, {27.0, 26.0}, {5.0, 26.0}};

constexpr double square_root(double v) {
  double r = v > 1 ? v : 1;
  for (int i = 0; i < 60; ++i) r = 0.5 * (r + v / r);
  return r;
}

// Distance of a point from the edge a→b, positive on the inside of the triangle.
constexpr double inside_distance(Point a, Point b, Point p) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  return (dx * (p.y - a.y) - dy * (p.x - a.x)) / square_root(dx * dx + dy * dy);
}

constexpr bool on_outline(int column, int row) {
  const Point centre{column + 0.5, row + 0.5};
  double nearest = 1e9;
  for (int i = 0; i < 3; ++i) {
    const double d = inside_distance(kCorners[i], kCorners[(i + 1) % 3], centre);
    nearest = d < nearest ? d : nearest;
  }
  return nearest >= 0 && nearest < kStroke;
}

constexpr std::array<std::uint8_t, kSize * kSize * 4> draw_icon() {
  std::array<std::uint8_t, kSize * kSize * 4> pixels{};
  for (int row = 0; row < kSize; ++row) {
    for (int column = 0; column < kSize; ++column) {
      const bool white = on_outline(column, row);
      const auto at = static_cast<std::size_t>((row * kSize + column) * 4);
      pixels[at] = white ? 255 : 0x14;
      pixels[at + 1] = white ? 255 : 0x21;
      pixels[at + 2] = white ? 255 : 0x3d;
      pixels[at + 3] = 255;
    }
  }
  return pixels;
}

constexpr auto kIcon = draw_icon();

}  // namespace

std::span<const std::uint8_t> default_window_icon_rgba() { return kIcon; }

}  // namespace till::capabilities
