#include "support/wide_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace till::support {
namespace {

constexpr char16_t replacement = 0xFFFD;
const std::string replacement_utf8 = "\xef\xbf\xbd";

TEST(WideText, Utf8ToUtf16ReplacesEachByteOfAMalformedSequence) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"Caf\xc3\xa9 \xf0\x9f\xa7\xbe", u"Caf\u00e9 \U0001F9FE"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\xe2\x82", {replacement, replacement}},                          // cut short
      {"\xc0\xaf", {replacement, replacement}},                          // overlong
      {"\xed\xa0\x80x", {replacement, replacement, replacement, u'x'}},  // an encoded surrogate
      {"\xf4\x90\x80\x80", std::u16string(4, replacement)},              // beyond U+10FFFF
      {"\377A", {replacement, u'A'}},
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
      {u"K\u00fcche \u53a8\U0001F9FE", "K\303\274che \345\216\250\360\237\247\276"},
      {{u'A', 0xD83D, u'B'}, "A" + replacement_utf8 + "B"},               // high, then no low
      {{0xDE00, u'C'}, replacement_utf8 + "C"},                           // a low on its own
      {{u'D', 0xD83D}, "D" + replacement_utf8},                           // high at the end
      {{0xD83D, 0xD83E, 0xDDFE}, replacement_utf8 + "\xf0\x9f\xa7\xbe"},  // the next high pairs
      {{0xDDFE, 0xD83E}, replacement_utf8 + replacement_utf8},            // low before high
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_from_utf16(std::u16string_view(c.utf16)), c.utf8);
}

}  // namespace
}  // namespace till::support
