/*
 * Checks the contents of the application context: settings, package details, plugin settings, the
 * embedded page, icons and page scripts. The tests read one context that is built on first use and
 * then shared, except that one builds a second on its own thread and another fills a small asset
 * table with bytes that do not decode. The tests of bundle icons and page scripts also read files
 * from the source tree, so they need that tree in place when they run.
 */
#include "capabilities/app_context.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

#include "build_settings.h"
#include "context_fixture.h"
#include "support/thread.h"

namespace till::capabilities {
namespace {

using testing::context;

TEST(AppContext, SettingsAndPackageDetails) {
  const auto& s = context().settings;
  EXPECT_EQ(s.product_name, "Vantrelo Till");
  EXPECT_EQ(s.version, "0.1.32");
  EXPECT_EQ(s.identifier, "io.vantrelo.till");
  EXPECT_EQ(s.frontend_dist, "../dist");
  EXPECT_EQ(s.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                       "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));

  const auto& p = context().package;
  EXPECT_EQ(p.name, "Vantrelo Till");
  EXPECT_EQ(p.version.to_string(), "0.1.32");
  EXPECT_EQ(p.version, (semver::Version{0, 1, 32, {}, {}}));
  EXPECT_EQ(p.authors, "Orbendal");
  EXPECT_EQ(p.description, "Vantrelo Till");
  EXPECT_EQ(p.package_name, "vantrelo-till");
}

TEST(AppContext, OnlyTheUpdaterHasPluginSettingsWithEndpointsThenKey) {
  const auto& plugins = context().settings.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const Json& updater = plugins.at("updater");
  // Key order is part of the value: endpoints first, then the key.
  EXPECT_EQ(updater.dump(), R"({"endpoints":[")" + std::string(build::vendor_origin) +
                                R"(/downloads/latest.json"],"pubkey":")" + std::string(build::update_pubkey) +
                                R"("})");
  // The text above is built from the same build constant, so this length is what pins the constant
  // itself.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(AppContext, PlaceholderPageDecompressesToItsExactBytes) {
  // Line ends are CR LF, and the ellipsis is written as its three UTF-8 bytes. Its last escape
  // stops at the angle bracket that follows, as that is no hex digit.
  const std::string expected =
      "<!doctype html>\r\n"
      "<html lang=\"en\">\r\n"
      "  <head>\r\n"
      "    <meta charset=\"utf-8\">\r\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
      "    <title>Vantrelo Till</title>\r\n"
      "  </head>\r\n"
      "  <body style=\"margin:0;background:#14213d;color:#f4f5f8;font-family:sans-serif\">\r\n"
      "    <!-- Placeholder only: the program never shows this page. At launch it opens the hosted till page "
      "in its window instead. The page is here because building the shell requires a frontend folder. -->\r\n"
      "    <p style=\"padding:2rem\">Opening Vantrelo Till\xE2\x80\xA6</p>\r\n"
      "  </body>\r\n"
      "</html>\r\n";
  const auto& assets = context().assets;
  for (int round = 0; round < 2; ++round) {  // decompressed anew, the same every time
    auto page = assets.get("/index.html");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(std::string(page->begin(), page->end()), expected);
  }
  ASSERT_EQ(assets.entries().size(), 1u);
  EXPECT_EQ(assets.entries()[0].key, "/index.html");
  EXPECT_LT(assets.entries()[0].compressed.size(), expected.size());
  // Keys match only in full: no index page for a bare slash, no missing leading slash, no other
  // case, no trailing slash.
  for (const char* missing : {"/", "index.html", "/index.htm", "/INDEX.HTML", "", "/index.html/"}) {
    EXPECT_FALSE(assets.get(missing).has_value()) << missing;
  }
  EXPECT_FALSE(assets.csp_hashes("/index.html").has_value());
}

TEST(AppContext, AnEntryThatDoesNotDecodeGivesNothing) {
  // Static, so the bytes outlive the table. Neither bytes that do not decode nor an entry without
  // bytes may give a page; get answers both with an empty optional.
  static const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  AssetTable broken({{"/broken", garbage}, {"/empty", {}}});
  EXPECT_FALSE(broken.get("/broken").has_value());
  EXPECT_FALSE(broken.get("/empty").has_value());
}

TEST(AppContext, DefaultWindowIconIsNavyWithAWhiteOpenTriangle) {
  const WindowIcon& icon = context().default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), default_window_icon_rgba().data());  // static data, not a copy
  const auto pixel = [&](int x, int y) {
    // Rows lie one after another with 4 bytes a pixel: pixel(16, 18) starts at (18 * 32 + 16) * 4
    // = 2368 of the 4096 bytes.
    const auto at = static_cast<std::size_t>((y * 32 + x) * 4);
    return std::array<int, 4>{icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
  };
  const std::array<int, 4> navy{0x14, 0x21, 0x3d, 255}, white{255, 255, 255, 255};
  int whites = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const auto p = pixel(x, y);
      ASSERT_TRUE(p == navy || p == white) << x << "," << y;
      whites += p == white;
    }
  }
  EXPECT_EQ(pixel(0, 0), navy);
  EXPECT_EQ(pixel(16, 18), navy);   // open: the middle of the triangle shows the field
  EXPECT_EQ(pixel(16, 24), white);  // its base
  EXPECT_EQ(pixel(15, 7), white);   // near its apex
  EXPECT_GT(whites, 60);
  EXPECT_LT(whites, 200);
}

TEST(AppContext, BundleIconsExistAtTheirSizes) {
  // A missing file reads as an empty string, which the size checks below catch.
  const auto read = [](const std::string& path) {
    std::ifstream in(std::string(TILL_SOURCE_DIR) + "/" + path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto big_endian = [](const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    // Where char is signed, a byte of 0x80 or more would widen to a negative number and set all
    // the higher bits. The cast prevents that, so 00 00 00 80 gives 128.
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  const std::pair<std::string, std::uint32_t> pngs[] = {
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  for (const auto& [path, side] : pngs) {
    const std::string png = read(path);
    // The height ends at byte 23, so a file that passes here is long enough for the reads below.
    ASSERT_GT(png.size(), 24u) << path;
    EXPECT_EQ(png.substr(1, 3), "PNG") << path;
    EXPECT_EQ(big_endian(png, 16), side) << path;  // width and height of the IHDR chunk
    EXPECT_EQ(big_endian(png, 20), side) << path;
  }
  const std::string icns = read("icons/icon.icns");
  ASSERT_GT(icns.size(), 8u);
  EXPECT_EQ(icns.substr(0, 4), "icns");
  // The length in the header counts the whole file, its own 8 bytes included.
  EXPECT_EQ(big_endian(icns, 4), icns.size());
  const std::string ico = read("icons/icon.ico");
  ASSERT_GT(ico.size(), 6u);
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
}

TEST(AppContext, CarriesBothPageScriptsInOrder) {
  const auto& api = context().global_script_api;
  EXPECT_TRUE(api.enabled);
  ASSERT_EQ(api.scripts.size(), 2u);
  EXPECT_EQ(api.scripts[0].data(), page_scripts()[0].data());  // static data, not a copy
  // Reads the script from the source tree in binary, so the comparison covers line ends too.
  const auto source = [](const char* name) {
    std::ifstream in(std::string(TILL_SOURCE_DIR) + "/capabilities/page_scripts/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(api.scripts[0], source("global_api.js"));
  EXPECT_EQ(api.scripts[1], source("updater_api.js"));
}

TEST(AppContext, BuildsOnAThreadOfItsOwnWithAnEightMiBStack) {
  // 8u << 20 is 8388608 bytes. This builds a second context instead of using the shared one, so
  // the building itself has to fit in that stack.
  auto built = support::run_on_new_thread("app-context", 8u << 20,
                                          [] { return build_app_context(AssetTable::embedded()); });
  ASSERT_TRUE(built.ok()) << built.error().text;
  EXPECT_EQ(built->package.version.to_string(), "0.1.32");
  EXPECT_EQ(built->acl.size(), 12u);
  EXPECT_EQ(built->capabilities.allowed_commands.size(), 100u);
  EXPECT_TRUE(built->assets.get("/index.html").has_value());
}

}  // namespace
}  // namespace till::capabilities
