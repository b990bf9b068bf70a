#include "support/ascii_case.h"

#include <gtest/gtest.h>

namespace till::support {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
  // The neighbours of A and Z, and UTF-8 letters, stay as they are.
  EXPECT_EQ(ascii_lowercase("@AZ[`az{ \xc3\x84\xc3\xa4 Content-Length"), "@az[`az{ \xc3\x84\xc3\xa4 content-length");
  EXPECT_TRUE(equal_ignoring_ascii_case("CONTENT-length", "content-LENGTH"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x84", "\xc3\xa4"));  // Ä and ä
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));
  EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));
  EXPECT_FALSE(equal_ignoring_ascii_case("accept", "accept "));
}

}  // namespace
}  // namespace till::support
