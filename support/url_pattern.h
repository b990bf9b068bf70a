// URL patterns: which page addresses a rule applies to, written the way web developers write
// them ("https://*.example.com/books/:id", "/api/(\\d+)/*"), compiled once, matched often.
#pragma once
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/url.h"

namespace till::support {

enum class UrlComponent { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::size_t url_component_count = 8;

// The pattern text of each component; an absent component is filled in when compiling.
struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash;
  std::optional<std::string> base_url;
};

// What one component matched: the whole input and the value of each group (absent when an
// optional group took no part), by group name; unnamed groups are numbered from "0".
struct UrlComponentMatch {
  std::string input;
  std::map<std::string, std::optional<std::string>> groups;
};

class UrlPattern {
 public:
  // A constructor string such as "https://example.com/:path*". A relative string needs a base.
  static Result<UrlPattern> parse(std::string_view text, std::optional<std::string_view> base_url = std::nullopt,
                                  bool ignore_case = false);
  static Result<UrlPattern> compile(const UrlPatternInit& init, bool ignore_case = false);

  // A pattern for the pages of a remote origin: an empty or missing search or hash, and a
  // missing, empty or "/" path, match anything.
  static Result<UrlPattern> remote_page_pattern(std::string_view text);

  bool matches(const Url& url) const;
  // Per component, what matched; nothing when the address does not match.
  std::optional<std::array<UrlComponentMatch, url_component_count>> exec(const Url& url) const;

  // The component's pattern in its canonical writing, as compiled (after defaults were filled in
  // and fixed text canonicalised): "/foo/(.*)" shows as "/foo/*", "/café" as "/caf%C3%A9".
  const std::string& component_text(UrlComponent component) const;

  struct Compiled;

 private:
  UrlPattern() = default;  // only compile() makes one, with every component set

  std::array<std::shared_ptr<const Compiled>, url_component_count> components_;
};

// The address that a dictionary of components stands for, each component canonicalised as
// matching such a dictionary against a pattern does: left-out components are empty, or come from
// `base_url` as a pattern's would; `href` stays empty. Errors name the component that cannot be
// canonicalised.
Result<Url> url_of_components(const UrlPatternInit& components);

// The parsed parts of one component pattern, the form the regular expression is built from.
struct UrlPatternPart {
  enum class Type { FixedText, Regexp, SegmentWildcard, FullWildcard };
  enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };
  Type type = Type::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct UrlPattern::Compiled {
  enum class Shape { Anything, Literal, PrefixThenAnything, General };
  std::string text;  // the canonical writing, see component_text()
  Shape shape = Shape::General;
  std::string literal;                 // Literal: the value; PrefixThenAnything: the prefix
  bool empty_also_matches = false;     // PrefixThenAnything: "" matches too
  bool ignore_case = false;
  std::regex regex;
  std::vector<std::string> group_names;
  // Per group: an empty capture means that the group took no part. Script regular expressions
  // refuse an optional repeat that matches nothing; std::regex takes it.
  std::vector<bool> empty_is_absent;
};

}  // namespace till::support
