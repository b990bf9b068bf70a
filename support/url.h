// Absolute URLs parsed the way browsers parse page addresses.
#pragma once
#include <string>
#include <string_view>

#include "support/result.h"

namespace till::support {

// An absolute URL split into the components that URL patterns match against.
struct Url {
  std::string href;      // the whole URL, written in its canonical form
  std::string protocol;  // scheme without ':', lower case
  std::string username;
  std::string password;
  std::string hostname;  // lower case; an IPv6 address keeps its brackets
  std::string port;      // empty when absent or the scheme's default
  std::string pathname;
  std::string search;  // query without '?'
  std::string hash;    // fragment without '#'
  friend bool operator==(const Url&, const Url&) = default;
};

// Parses an absolute URL. Special schemes (http, https, ws, wss, ftp, file) get their hosts,
// ports and paths canonicalised; other schemes keep an opaque host or path. Errors are short
// texts such as "relative URL without a base", "empty host", "invalid port number".
Result<Url> parse_url(std::string_view text);

// The default port of a special scheme ("443" for "https"), or empty.
std::string_view default_port(std::string_view scheme);

bool is_special_scheme(std::string_view scheme);

// Percent-encoding sets used when canonicalising URL components.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
void percent_encode_into(std::string& out, std::string_view text, EncodeSet set);

// A path read the way a special URL's path is read after its host: tabs and newlines are dropped,
// '\\' separates segments like '/', dot segments resolve, and '?' and '#' are path characters,
// percent-encoded like every other character outside the path set. Gives "/" for empty input.
std::string parse_special_path(std::string_view text);

// The text without ASCII tabs and newlines, which URL parsing skips wherever they stand.
std::string without_tabs_and_newlines(std::string_view text);

// Host parsing: a domain (lower-cased, checked), an IPv4 address in any of its numeric
// forms (written back as dotted decimal) or a bracketed IPv6 address (written compressed).
// `special` selects domain rules; otherwise the host is opaque and only percent-encoded.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace till::support
