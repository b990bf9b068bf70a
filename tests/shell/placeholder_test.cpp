/*
 * Checks that a page's background colour is taken from the style of its body tag, first on small
 * HTML strings and then on the page in an asset table. No value stands for a page that gives no
 * usable colour.
 */
#include "shell/placeholder.h"

#include <gtest/gtest.h>

namespace till::shell {
namespace {

TEST(Placeholder, TheBodysBackgroundIsReadFromItsStyle) {
  struct Case {
    const char* html;
    std::optional<Rgb> background;
  };
  // Tag, attribute and property names match in any letter case. Three hex digits are doubled, so
  // `#fff` gives ff, ff, ff, while five digits give no colour.
  const Case cases[] = {
      {R"html(<body style="margin:0;background:#14213d;color:#f4f5f8">)html", Rgb{0x14, 0x21, 0x3d}},
      {R"html(<BODY class="x" STYLE='Background-Color : #ABCDEF '>)html", Rgb{0xab, 0xcd, 0xef}},
      {R"html(<body style="background: #fff url(x.png)">)html", Rgb{0xff, 0xff, 0xff}},
      {R"html(<body style="background:#000;background-color:red">)html", std::nullopt},  // the last one decides
      {R"html(<body style="background:#12345">)html", std::nullopt},
      {R"html(<body style="color:#123456">)html", std::nullopt},
      {R"html(<body><p style="background:#123456">)html", std::nullopt},  // not the body's
      {R"html(<div style="background:#123456">)html", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [html, background] : cases) EXPECT_EQ(body_background(html), background) << html;
}

TEST(Placeholder, TheEmbeddedPlaceholderGivesItsBackground) {
  EXPECT_EQ(placeholder_background(capabilities::AssetTable::embedded()), (Rgb{0x14, 0x21, 0x3d}));
  // A table without assets has no page to read.
  EXPECT_EQ(placeholder_background(capabilities::AssetTable({})), std::nullopt);
}

}  // namespace
}  // namespace till::shell
