#include "support/url_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

using till::support::parse_url;
using till::support::Url;
using till::support::UrlComponent;
using till::support::UrlPattern;

namespace {

Url url(const std::string& text) {
  auto r = parse_url(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? *r : Url{};
}

UrlPattern pattern(const std::string& text, std::optional<std::string_view> base = std::nullopt,
                   bool ignore_case = false) {
  auto r = UrlPattern::parse(text, base, ignore_case);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  if (!r.ok()) return *UrlPattern::parse("https://never.invalid/never");
  return *r;
}

struct MatchCase {
  const char* pattern;
  const char* address;
  bool matches;
};

TEST(UrlPattern, MatchesAddressesComponentByComponent) {
  const MatchCase cases[] = {
      // Remote-origin style patterns; an absent port means the default one.
      {"https://www.vantrelo.io/**", "https://www.vantrelo.io/", true},
      {"https://www.vantrelo.io/**", "https://www.vantrelo.io:443/a/b?c#d", true},
      {"https://www.vantrelo.io/**", "https://www.vantrelo.io:8443/", false},
      {"https://www.vantrelo.io/**", "http://www.vantrelo.io/", false},
      {"https://www.vantrelo.io/**", "https://shop.vantrelo.io/", false},
      {"https://WWW.Vantrelo.IO:443/x", "https://www.vantrelo.io/x", true},
      // The default port written with leading zeros is still the default port.
      {"https://www.vantrelo.io:0443/**", "https://www.vantrelo.io/", true},
      {"http://example.com:00080/", "http://example.com/", true},
      {"https://www.vantrelo.io:0443/**", "https://www.vantrelo.io:8443/", false},
      // Named groups and segment wildcards stop at the delimiter.
      {"https://example.com/books/:id", "https://example.com/books/123", true},
      {"https://example.com/books/:id", "https://example.com/books/123/pages", false},
      {"https://example.com/books/:id", "https://example.com/books/", false},
      {"https://:sub.example.com/", "https://a.example.com/", true},
      {"https://:sub.example.com/", "https://a.b.example.com/", false},
      // Regular expression groups.
      {"https://example.com/books/:id(\\d+)", "https://example.com/books/42", true},
      {"https://example.com/books/:id(\\d+)", "https://example.com/books/x42", false},
      {"https://example.com/(books|films)/*", "https://example.com/films/1", true},
      {"https://example.com/(books|films)/*", "https://example.com/songs/1", false},
      // Modifiers.
      {"https://example.com/:a/:b?", "https://example.com/x", true},
      {"https://example.com/:a/:b?", "https://example.com/x/y", true},
      {"https://example.com/:a/:b?", "https://example.com/x/y/z", false},
      {"https://example.com/:path+", "https://example.com/a/b/c", true},
      {"https://example.com/:path+", "https://example.com/", false},
      {"https://example.com/:path*", "https://example.com/", false},
      {"https://example.com/x/:path*", "https://example.com/x", true},
      {"https://example.com/x/:path*", "https://example.com/x/a/b", true},
      {"https://example.com/{old/}?new", "https://example.com/new", true},
      {"https://example.com/{old/}?new", "https://example.com/old/new", true},
      {"https://example.com/{old/}?new", "https://example.com/older/new", false},
      // Wildcards in hosts; "*" runs across dots, a group makes a subdomain optional.
      {"https://*.example.com/", "https://a.b.example.com/", true},
      {"https://*.example.com/", "https://example.com/", false},
      {"https://{*.}?example.com/", "https://example.com/", true},
      {"https://{*.}?example.com/", "https://shop.example.com/", true},
      // Search, hash, credentials and ports spelled out.
      {"https://example.com/p?q=:v#top", "https://example.com/p?q=1#top", true},
      {"https://example.com/p?q=:v#top", "https://example.com/p?q=1", false},
      {"https://example.com/p", "https://example.com/p?any#x", true},
      {"https://example.com/p?", "https://example.com/p?any", false},
      {"https://user:*@example.com/", "https://user:secret@example.com/", true},
      {"https://user:*@example.com/", "https://other:secret@example.com/", false},
      {"http{s}?://example.com:8080/", "http://example.com:8080/", true},
      {"http{s}?://example.com:8080/", "https://example.com:8080/", true},
      {"http{s}?://example.com:8080/", "https://example.com/", false},
      // Fixed text is canonicalised the way addresses are.
      {"https://example.com/caf\xC3\xA9 bar", "https://example.com/caf%C3%A9%20bar", true},
      {"https://example.com/a/../b", "https://example.com/b", true},
      // Escapes make pattern characters plain.
      {"https://example.com/a\\*b", "https://example.com/a*b", true},
      {"https://example.com/a\\*b", "https://example.com/axxb", false},
      // Other schemes keep opaque paths; IPv6 hosts keep their brackets.
      {"data:*", "data:text/plain,hi", true},
      {"mailto::name@example.com", "mailto:shop@example.com", true},
      {"http://[\\:\\:1]/*", "http://[::1]/x", true},
      {"http://[\\:\\:1]/*", "http://127.0.0.1/x", false},
  };
  for (const auto& c : cases) {
    const auto p = pattern(c.pattern);
    EXPECT_EQ(p.matches(url(c.address)), c.matches) << c.pattern << " vs " << c.address;
    // The shortcuts for plain shapes agree with the full regular expression.
    EXPECT_EQ(p.exec(url(c.address)).has_value(), c.matches) << c.pattern << " vs " << c.address;
  }
}

TEST(UrlPattern, FixedPathTextIsReadAsAPathNotAsAWholeAddress) {
  // Spaces, '?' and '#' in a path pattern are path characters: they are neither trimmed nor the
  // start of a query or fragment.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"/a\\?b", "https://h.test/a%3Fb", true},
      {"/a\\?b", "https://h.test/a", false},
      {"/a ", "https://h.test/a%20", true},
      {"/a ", "https://h.test/a", false},
      {"/a\\#b", "https://h.test/a%23b", true},
      {"/a/../b", "https://h.test/b", true},
  };
  for (const auto& [path, address, matches] : cases) {
    till::support::UrlPatternInit init;
    init.pathname = path;
    auto p = UrlPattern::compile(init);
    ASSERT_TRUE(p.ok()) << path << ": " << p.error();
    EXPECT_EQ(p->matches(url(address)), matches) << path << " vs " << address;
  }
}

TEST(UrlPattern, ReportsWhatEachGroupCaptured) {
  auto p = pattern("https://:sub.example.com/books/:id(\\d+)/:rest*");
  auto m = p.exec(url("https://shop.example.com/books/42/a/b"));
  ASSERT_TRUE(m.has_value());
  const auto& host = (*m)[static_cast<std::size_t>(UrlComponent::Hostname)];
  const auto& path = (*m)[static_cast<std::size_t>(UrlComponent::Pathname)];
  EXPECT_EQ(host.groups.at("sub"), "shop");
  EXPECT_EQ(path.input, "/books/42/a/b");
  EXPECT_EQ(path.groups.at("id"), "42");
  EXPECT_EQ(path.groups.at("rest"), "a/b");

  auto optional = pattern("https://example.com/:a/:b?").exec(url("https://example.com/x"));
  ASSERT_TRUE(optional.has_value());
  const auto& groups = (*optional)[static_cast<std::size_t>(UrlComponent::Pathname)].groups;
  EXPECT_EQ(groups.at("a"), "x");
  EXPECT_FALSE(groups.at("b").has_value());

  auto unnamed = pattern("https://example.com/*/(\\d+)").exec(url("https://example.com/a/b/7"));
  ASSERT_TRUE(unnamed.has_value());
  const auto& numbered = (*unnamed)[static_cast<std::size_t>(UrlComponent::Pathname)].groups;
  EXPECT_EQ(numbered.at("0"), "a/b");
  EXPECT_EQ(numbered.at("1"), "7");

  EXPECT_FALSE(p.exec(url("https://example.com/books/42")).has_value());
}

TEST(UrlPattern, SplitsConstructorStringsIntoComponents) {
  auto p = pattern("https://user:*@www.example.com:8080/a/b?x=1#frag");
  const std::pair<UrlComponent, const char*> expected[] = {
      {UrlComponent::Protocol, "https"}, {UrlComponent::Username, "user"}, {UrlComponent::Password, "*"},
      {UrlComponent::Hostname, "www.example.com"}, {UrlComponent::Port, "8080"}, {UrlComponent::Pathname, "/a/b"},
      {UrlComponent::Search, "x=1"}, {UrlComponent::Hash, "frag"},
  };
  for (const auto& [component, text] : expected) EXPECT_EQ(p.component_text(component), text);

  // Left out: credentials, search and hash match anything; a host without a port means the
  // default port only.
  auto bare = pattern("https://example.com/a");
  EXPECT_EQ(bare.component_text(UrlComponent::Username), "*");
  EXPECT_EQ(bare.component_text(UrlComponent::Port), "");
  EXPECT_EQ(bare.component_text(UrlComponent::Search), "*");
  EXPECT_EQ(bare.component_text(UrlComponent::Hash), "*");

  // A "?" after a group or a wildcard is a modifier, not the start of the search.
  auto modifier = pattern("https://example.com/books/:id?");
  EXPECT_EQ(modifier.component_text(UrlComponent::Pathname), "/books/:id?");
  EXPECT_EQ(modifier.component_text(UrlComponent::Search), "*");
  EXPECT_TRUE(modifier.matches(url("https://example.com/books")));
  EXPECT_EQ(pattern("https://example.com/a/*?x").component_text(UrlComponent::Pathname), "/a/*?x");
}

TEST(UrlPattern, ResolvesRelativePatternsAgainstABase) {
  auto p = pattern("/books/:id", "https://clerk:pw@example.com/shop/index.html");
  EXPECT_TRUE(p.matches(url("https://example.com/books/1")));
  EXPECT_TRUE(p.matches(url("https://other:pw@example.com/books/1")));
  EXPECT_FALSE(p.matches(url("https://example.org/books/1")));
  auto relative = pattern("cart", "https://example.com/shop/index.html");
  EXPECT_TRUE(relative.matches(url("https://example.com/shop/cart")));
  EXPECT_FALSE(relative.matches(url("https://example.com/cart")));
}

TEST(UrlPattern, IgnoresCaseWhenAsked) {
  auto p = pattern("https://example.com/Books/:id", std::nullopt, true);
  EXPECT_TRUE(p.matches(url("https://example.com/BOOKS/1")));
  EXPECT_FALSE(pattern("https://example.com/Books/:id").matches(url("https://example.com/BOOKS/1")));
}

TEST(UrlPattern, RemotePagePatternsMatchEveryPathQueryAndFragment) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://www.vantrelo.io", "https://www.vantrelo.io/any/path?q#f"},
      {"https://www.vantrelo.io/", "https://www.vantrelo.io/any/path?q#f"},
      {"https://vantrelo.io/**", "https://u:p@vantrelo.io:443/x?y#z"},
      {"https://vantrelo.io/**", "https://vantrelo.io"},
      {"https://vantrelo.io:0443/**", "https://vantrelo.io/x"},
  };
  for (const auto& [text, address] : cases) {
    auto p = UrlPattern::remote_page_pattern(text);
    ASSERT_TRUE(p.ok()) << text << ": " << p.error();
    EXPECT_TRUE(p->matches(url(address))) << text << " vs " << address;
    EXPECT_FALSE(p->matches(url("https://other.example/"))) << text;
  }
  auto fixed = UrlPattern::remote_page_pattern("https://vantrelo.io/till?lane=1");
  ASSERT_TRUE(fixed.ok());
  EXPECT_TRUE(fixed->matches(url("https://vantrelo.io/till?lane=1#x")));
  EXPECT_FALSE(fixed->matches(url("https://vantrelo.io/till?lane=2")));
  EXPECT_FALSE(UrlPattern::remote_page_pattern("/relative").ok());
}

TEST(UrlPattern, MalformedPatternsGiveClearErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/(\\d+", "pathname '/(\\d+': an unclosed regular expression group at position 1"},
      {"https://example.com/()", "pathname '/()': an empty regular expression group at position 1"},
      {"https://example.com/((a))", "capturing groups are not allowed inside a regular expression group at position 2"},
      {"https://example.com/a/:", "pathname '/a/:': a ':' must be followed by a group name at position 3"},
      {"https://example.com/a\\", "a trailing backslash escapes nothing"},
      {"https://example.com/:id/:id", "the group name 'id' is used twice"},
      {"https://example.com/{abc", "expected '}' but found the end"},
      {"https://example.com/{a}}", "expected the end of the pattern but found '}'"},
      {"https://example.com/(a[)", "an unclosed character class"},
      {"https://exa mple.com/", "is not a valid host name: invalid domain character"},
      // A host group that starts with a path is no host.
      {"https://example.com{/foo}?", "is not a valid host name: empty host"},
      {"https://example.com{/:id}", "is not a valid host name: empty host"},
      {"https://example.com:99999/", "is not a valid port"},
      {"ht tp://example.com/", "is not a valid scheme"},
      {"/books", "a relative pattern needs a base URL"},
  };
  for (const auto& [text, error] : cases) {
    auto r = UrlPattern::parse(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_NE(r.error().find(error), std::string::npos) << text << ": " << r.error();
  }
  EXPECT_FALSE(UrlPattern::parse("/books", "not a url").ok());
  till::support::UrlPatternInit init;
  init.pathname = "/(?x)";
  auto lookahead = UrlPattern::compile(init);
  ASSERT_FALSE(lookahead.ok());
  EXPECT_EQ(lookahead.error(),
            "invalid URL pattern: pathname '/(?x)': a regular expression group may not start with '?' at position 2");
}

TEST(UrlPattern, RegularExpressionGroupsAreCheckedBeforeTheEngineSeesThem) {
  // Refused: what script regular expressions with the unicode-sets flag refuse, and what they
  // accept but std::regex would read differently or cannot read safely.
  const std::pair<const char*, const char*> refused[] = {
      {"/(\\99999999999999999999)", "back-references are not supported"},
      {"/(\\1)", "back-references are not supported"},
      {"/([[a-z]--a])", "set notation in a character class is not supported"},
      {"/([\\d&&[0-1]])", "set notation in a character class is not supported"},
      {"/([a\\q{bc}])", "set notation in a character class is not supported"},
      {"/(\\m)", "an invalid escape"},
      {"/([a-])", "an unescaped ']' in a character class"},
      {"/([{])", "an unescaped '{' in a character class"},
      {"/(a{99999999999})", "a repeat count above 1000 is not supported"},
      {"/(a{3,2})", "repeat counts out of order"},
      {"/(a{)", "a lone '{'"},
      {"/(a])", "a lone ']'"},
      {"/(x(?<=a)b)", "lookbehind is not supported"},
      {"/(x(?<n>a))", "named groups are not supported"},
      {"/(\\p{L})", "property escapes are not supported"},
      {"/(\\u00e9)", "characters outside ASCII are not supported"},
      {"/(a**)", "nothing to repeat"},
      {"/(^*)", "nothing to repeat"},
      {"/([z-a])", "a range out of order"},
      // std::regex reads "\\cJ" as the letter J, and refuses repeats past its own limits.
      {"/(\\cJ)", "control escapes '\\c' are not supported"},
      {"/([\\cJ])", "control escapes '\\c' are not supported"},
      {"/((?:a{1000}){100})", "repeats that come to more than 10000 atoms once written out"},
      {"/((?:(?:ab){100}){100})", "repeats that come to more than 10000 atoms once written out"},
  };
  for (const auto& [path, reason] : refused) {
    till::support::UrlPatternInit init;
    init.pathname = path;
    auto p = UrlPattern::compile(init);
    ASSERT_FALSE(p.ok()) << path;
    EXPECT_NE(p.error().find(reason), std::string::npos) << path << ": " << p.error();
  }
  const std::pair<const char*, const char*> accepted[] = {
      {"/(\\d+)", "/42"},          {"/([a-z]+)", "/abc"},         {"/(a|b)c", "/bc"},
      {"/((?:ab)+)", "/abab"},       {"/([\\-.]+)", "/.-."},        {"/(a{2,3})", "/aaa"},
      {"/(x(?=y)y)", "/xy"},         {"/([^\\/]+)", "/z"},            {"/(\\x41)", "/A"},
      {"/([\\&\\~])", "/~"},         {"/(\\/)", "/%2F"},         {"/((?:a{100}){99})", "/a"},
  };
  for (const auto& [path, address] : accepted) {
    till::support::UrlPatternInit init;
    init.pathname = path;
    auto p = UrlPattern::compile(init);
    ASSERT_TRUE(p.ok()) << path << ": " << p.error();
  }
  EXPECT_TRUE(pattern("https://h.test/(\\d+)/([a-c]{2})").matches(url("https://h.test/42/ab")));
  EXPECT_FALSE(pattern("https://h.test/(\\d+)/([a-c]{2})").matches(url("https://h.test/42/ad")));
  // Groups that pass one by one may still be too large together.
  std::string many = "/";
  for (int i = 0; i < 12; ++i) many += "((?:a{1000}){9})/";
  till::support::UrlPatternInit init;
  init.pathname = many;
  auto together = UrlPattern::compile(init);
  ASSERT_FALSE(together.ok());
  EXPECT_NE(together.error().find("too large together once their repeats are written out"), std::string::npos)
      << together.error();
}

TEST(UrlPattern, ArbitraryInputNeverCrashes) {
  const std::string alphabet = ":*?+(){}\\/[]#@.a1%-|^$ \xC3\xA9";
  std::mt19937 random(20261217);
  const Url address = url("https://a.example/a1/(x)?q#h");
  for (int round = 0; round < 3000; ++round) {
    std::string text = round % 2 ? "https://" : "";
    const auto length = random() % 24;
    for (unsigned i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    auto p = UrlPattern::parse(text, "https://base.example/dir/");
    if (p.ok()) {
      (void)p->matches(address);
      (void)p->exec(address);
    }
  }
  // Dot segments in fixed text that swallow everything before them.
  EXPECT_TRUE(UrlPattern::parse("https://example.com/:a\\\\..").ok());
  // A very long address does not exhaust the stack of a general pattern.
  auto general = pattern("https://example.com/:first/(.*)");
  EXPECT_TRUE(general.matches(url("https://example.com/a/" + std::string(200000, 'b'))));
}

}  // namespace
