/*
 * Checks that sixteen bytes encode to twenty base-85 digits and that generated keys have that form
 * and differ.
 */
#include "shell/channel/invoke_key.h"

#include <array>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace till::shell {
namespace {

TEST(InvokeKey, TwentyDigitsBigEndianMostSignificantFirst) {
  std::array<std::uint8_t, 16> bytes{};
  EXPECT_EQ(channel::encode_invoke_key(bytes), "00000000000000000000");
  // The first group, 0xffffffff, is the largest possible: 4294967295 / 85^4 gives 82 as leading
  // digit, still below 85.
  bytes = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 85, 0x12, 0x34, 0x56, 0x78, 0x80, 0, 0, 0};
  EXPECT_EQ(channel::encode_invoke_key(bytes), "|NsC0000105:RtLfB-mh");
}

TEST(InvokeKey, MadeFromRandomBytesInThe85Digits) {
  EXPECT_EQ(channel::key_digits.size(), 85u);
  const auto first = channel::make_invoke_key();
  ASSERT_EQ(first.size(), 20u);
  for (char c : first) EXPECT_NE(channel::key_digits.find(c), std::string_view::npos) << c;
  EXPECT_NE(channel::make_invoke_key(), first);
}

}  // namespace
}  // namespace till::shell
