#include "support/semver.h"

#include <gtest/gtest.h>

#include <vector>

using till::semver::compare_precedence;
using till::semver::compare_with_build;
using till::semver::parse;

namespace {

till::semver::Version v(const char* text) {
  auto r = parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : till::semver::Version{};
}

TEST(Semver, ParsesAndWritesBack) {
  for (const char* text : {"0.1.32", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "1.0.0+21AF26D3---117B344092BD",
                           "0.2.0+007"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
  auto p = v("0.1.32");
  EXPECT_EQ(p.major, 0u);
  EXPECT_EQ(p.minor, 1u);
  EXPECT_EQ(p.patch, 32u);
  EXPECT_TRUE(p.pre.empty());
  EXPECT_TRUE(p.build.empty());
}

TEST(Semver, PrecedenceFollowsTheStandardsExampleChain) {
  // Each is lower than the next.
  std::vector<const char*> chain = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                    "1.0.0-beta.2",     "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                                    "2.0.0",            "2.1.0",         "2.1.1",            "10.0.0"};
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_LT(compare_precedence(v(chain[i]), v(chain[i + 1])), 0) << chain[i] << " < " << chain[i + 1];
    EXPECT_GT(compare_precedence(v(chain[i + 1]), v(chain[i])), 0);
  }
}

TEST(Semver, BuildMetadataIgnoredByPrecedenceButBreaksTies) {
  EXPECT_EQ(compare_precedence(v("0.1.32+1"), v("0.1.32")), 0);
  EXPECT_GT(compare_with_build(v("0.1.32+1"), v("0.1.32")), 0);
  EXPECT_EQ(compare_with_build(v("0.1.32"), v("0.1.32")), 0);
  EXPECT_LT(compare_with_build(v("0.1.32+2"), v("0.1.32+10")), 0);
  EXPECT_LT(compare_with_build(v("0.1.32+10"), v("0.1.32+a")), 0);
  EXPECT_LT(compare_with_build(v("0.1.32+a"), v("0.1.32+a.b")), 0);
  EXPECT_LT(compare_with_build(v("0.1.31+9"), v("0.1.32")), 0);
  // Numeric identifiers longer than 64 bits still compare as numbers.
  EXPECT_LT(compare_precedence(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000")), 0);
}

TEST(Semver, MalformedTextGivesAClearError) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (auto c : std::vector<Case>{
           {"", "empty string, expected a semver version"},
           {"v1.0.0", "unexpected character 'v' while parsing major version number"},
           {"1", "unexpected end of input while parsing minor version number"},
           {"1.2", "unexpected end of input while parsing patch version number"},
           {"1.2.", "unexpected end of input while parsing patch version number"},
           {"01.2.3", "invalid leading zero in major version number"},
           {"1.2.3-01", "invalid leading zero in pre-release identifier"},
           {"1.2.3-", "unexpected end of input while parsing pre-release identifier"},
           {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
           {"1.2.3+", "unexpected end of input while parsing build metadata"},
           {"1.2.3 ", "unexpected character ' ' after patch version number"},
           {"1.2.3-a$", "unexpected character '$' after pre-release identifier"},
           {"1.2.3x", "unexpected character 'x' after patch version number"},
           {"1,2,3", "unexpected character ',' after major version number"},
           {"99999999999999999999.0.0", "value of major version number is too large"},
           {"1.2.3\xff", "unexpected character '\\xff' after patch version number"},
       }) {
    auto r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
