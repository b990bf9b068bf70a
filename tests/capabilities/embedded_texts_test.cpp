/*
 * Checks that embedded texts reach the program unchanged, comparing the byte values 1 to 255,
 * quotes and blank lines with values written here.
 */
#include "tests/capabilities/embedded_texts.h"

#include <string>

#include <gtest/gtest.h>

namespace till::capabilities {
namespace {

TEST(EmbeddedTexts, ComeOutByteForByte) {
  std::string every_byte;
  for (int code = 1; code < 256; ++code) every_byte += static_cast<char>(code);
  EXPECT_EQ(embedded::every_byte, every_byte);
  EXPECT_EQ(embedded::lines, "a\n\n\"b\"\n");
  EXPECT_EQ(embedded::empty, "");
}

}  // namespace
}  // namespace till::capabilities
