/*
 * Checks how paths map to the embedded assets: status, content type and body.
 */
#include "shell/channel/local_content.h"

#include <string>

#include <gtest/gtest.h>

namespace till::shell::channel {
namespace {

// "/" and "/index.html" must give the same bytes, while an unknown page gets 404 instead of
// falling back to the index.
TEST(LocalContent, ServesTheAssetTableWithItsTypes) {
  const auto assets = capabilities::AssetTable::embedded();
  const auto page = serve_local_content(assets, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(std::string(page.body.begin(), page.body.end()).find("Opening Vantrelo Till"), std::string::npos);
  EXPECT_EQ(serve_local_content(assets, "/index.html").body, page.body);
  EXPECT_EQ(serve_local_content(assets, "/other.html").status, 404);
}

}  // namespace
}  // namespace till::shell::channel
