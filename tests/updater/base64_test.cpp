#include "support/base64.h"

#include <gtest/gtest.h>

namespace till::support {
namespace {

TEST(Base64Decode, DecodesPaddedText) {
  for (const auto& [text, plain] : std::vector<std::pair<std::string, std::string>>{
           {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"+/+/", "\xfb\xff\xbf"}}) {
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain) << text;
  }
}

TEST(Base64Decode, ErrorTexts) {
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"Zm9v!", "Invalid symbol 33, offset 4."},
           {"Zm 9v", "Invalid symbol 32, offset 2."},
           {"Zm9v\n", "Invalid symbol 10, offset 4."},
           {"\xc3\xa9", "Invalid symbol 195, offset 0."},
           {"Zg=a", "Invalid symbol 61, offset 2."},  // padding in the middle
           {"Zm9vY", "Invalid input length: 5"},
           {"Zm9vY===", "Invalid input length: 8"},
           {"Zg", "Invalid padding"},  // padding is required
           {"Zg=", "Invalid padding"},
           {"Zm9=", "Invalid last symbol 57, offset 2."},  // "9" leaves non-zero bits
           {"Zh==", "Invalid last symbol 104, offset 1."},
           {"Zm9v====", "Invalid padding"},
       }) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

}  // namespace
}  // namespace till::support
