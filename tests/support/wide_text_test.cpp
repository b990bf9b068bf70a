#include "support/wide_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace till::support {
namespace {

constexpr char16_t replacement = 0xFFFD;

TEST(WideText, Utf8ToUtf16ReplacesEachByteOfAMalformedSequence) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"Caf\xc3\xa9 \xf0\x9f\xa7\xbe", u"Caf\u00e9 \U0001F9FE"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xe2\x82", {replacement, replacement}},                      // cut short
      {"\xc0\xaf", {replacement, replacement}},                      // overlong
      {"\xed\xa0\x80x", {replacement, replacement, replacement, u'x'}},  // an encoded surrogate
      {"\xf4\x90\x80\x80", std::u16string(4, replacement)},          // beyond U+10FFFF
      {"\xff" "A", {replacement, u'A'}},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_from_utf8<char16_t>(c.utf8), c.utf16) << c.utf8;
}

TEST(WideText, Utf16ToUtf8ReplacesEachUnpairedSurrogate) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {u"K\u00fcche \u53a8\U0001F9FE", "K\xc3\xbc" "che \xe5\x8e\xa8\xf0\x9f\xa7\xbe"},
      {{u'A', 0xD83D, u'B'}, "A\xef\xbf\xbd" "B"},                      // high, then no low
      {{0xDE00, u'C'}, "\xef\xbf\xbd" "C"},                             // a low on its own
      {{u'D', 0xD83D}, "D\xef\xbf\xbd"},                                // high at the end
      {{0xD83D, 0xD83E, 0xDDFE}, "\xef\xbf\xbd\xf0\x9f\xa7\xbe"},       // the next high pairs
      {{0xDDFE, 0xD83E}, "\xef\xbf\xbd\xef\xbf\xbd"},                   // low before high
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_from_utf16(std::u16string_view(c.utf16)), c.utf8);
}

}  // namespace
}  // namespace till::support
