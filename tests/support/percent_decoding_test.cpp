/*
 * Runs each text through percent_decode under both policies for a percent sign without two hex
 * digits after it: the whole text is refused, or the sign is kept.
 */
#include "support/percent_decoding.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace till::support {
namespace {

TEST(PercentDecoding, AStrayPercentIsRefusedOrKeptAsTheCallerSays) {
  struct Case {
    std::string text;
    std::optional<std::string> refused;  // StrayPercent::Refused
    std::string kept;                    // StrayPercent::Kept
  };
  // A kept sign does not stop the decoding: in "%g4%41" the first three characters stay and %41
  // still becomes A. The zero byte is built by length, because a literal would end at it.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a%20b", "a b", "a b"},
      {"%e2%82%ac%E2%82%AC", "\xe2\x82\xac\xe2\x82\xac", "\xe2\x82\xac\xe2\x82\xac"},
      {"%00", std::string(1, '\0'), std::string(1, '\0')},
      {"%2541", "%41", "%41"},  // decoded once only
      {"%", std::nullopt, "%"},
      {"a%4", std::nullopt, "a%4"},
      {"%4g", std::nullopt, "%4g"},
      {"%g4%41", std::nullopt, "%g4A"},
      {"100%", std::nullopt, "100%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode(c.text, StrayPercent::Refused), c.refused) << c.text;
    EXPECT_EQ(percent_decode(c.text, StrayPercent::Kept), c.kept) << c.text;
  }
}

}  // namespace
}  // namespace till::support
