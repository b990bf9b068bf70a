#include "support/wildcard.h"

#include <gtest/gtest.h>

#include <string>

using till::support::Wildcard;

namespace {

TEST(Wildcard, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    std::string label;  // owned: a case may build its label
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},     {"main", "main ", false},
      {"main", "mai", false},     {"main", "", false},         {"", "", true},
      {"*", "", true},            {"*", "anything", true},     {"board-*", "board-2", true},
      {"board-*", "board", false}, {"*-2", "board-2", true},   {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYc d", false}, {"a**c", "ac", true},       {"?", "x", true},
      {"?", "", false},           {"?", "xy", false},          {"cfd?", "cfd1", true},
      {"[abc]x", "bx", true},     {"[abc]x", "dx", false},     {"[a-c]x", "cx", true},
      {"[!a-c]x", "cx", false},   {"[!a-c]x", "dx", true},     {"[]]", "]", true},
      {"[!]]", "a", true},        {"[a-]", "-", true},         {"w[0-9][0-9]", "w42", true},
      {"w[0-9][0-9]", "w4", false}, {"*a*a*a*a*a*b", std::string(60, 'a'), false},
  };
  for (const auto& c : cases) {
    auto w = Wildcard::compile(c.pattern);
    ASSERT_TRUE(w.ok()) << c.pattern << ": " << w.error();
    EXPECT_EQ(w->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(Wildcard, RejectsMalformedClasses) {
  for (const char* bad : {"[abc", "x[", "[!", "[z-a]"}) {
    auto w = Wildcard::compile(bad);
    ASSERT_FALSE(w.ok()) << bad;
    EXPECT_NE(w.error().find(bad), std::string::npos) << w.error();
  }
}

}  // namespace
