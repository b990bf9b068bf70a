/*
 * Turns the text of an absolute URL into canonical components, and offers the host, path and
 * percent-encoding steps to other code. parse_url trims the text, reads the scheme, cuts off
 * fragment and query, reads user info, port and host from the authority, then encodes the path and
 * assembles href. The scheme comes first because it decides how slashes, hosts, paths and queries
 * are treated. parse_host chooses between a bracketed IPv6 address, an opaque host, a domain and
 * an IPv4 address. The functions share no mutable state; results are returned or appended to the
 * caller's string.
 */
#include "support/url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/ascii_case.h"
#include "support/idna.h"

namespace till::support {
namespace {

// Percent escapes are written in upper case ("%2F"); parse_ipv6 has its own lower-case digits.
constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first; another character gives a meaningless number. 'F'
// becomes 'f' - 'a' + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return ascii_lower(c) - 'a' + 10;
}

// Tells whether a byte has to be escaped. No set holds '%', so escapes already in the text stay as
// they are: "%20" does not become "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  // Every set includes controls, DEL and all bytes of non-ASCII UTF-8; the switch only adds
  // printable characters.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
  }
  return false;
}

// Decodes in one pass, so a decoded '%' is not read again: "%2541" gives "%41". An incomplete or
// malformed escape such as "%4" or "%zz" is copied unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains are checked after percent-decoding, so a '%' still present is refused here, while an
// opaque host may keep its escapes.
bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// One part of an IPv4 address: decimal, 0x-hex or 0-octal. nullopt when not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  // The hex prefix is tested before the octal one because both begin with '0'. A lone "0" is too
  // short for either and stays decimal.
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // "0x" with nothing after it counts as zero.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    // The clamp below bounds the value before the next round, so multiplying by at most 16 cannot
    // overflow, however long the part is.
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate: too large anyway
  }
  return value;
}

// The labels of a host name, split at every "." (empty labels kept).
std::vector<std::string_view> split_at_dots(std::string_view host) {
  // The result holds at least one entry, even for an empty host, and callers rely on that when
  // they use parts.back(). "a." gives "a" and an empty label.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// Only a domain with characters outside ASCII or an "xn--" label needs IDNA; any other is only
// lower-cased.
bool needs_idna(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  for (std::string_view label : split_at_dots(domain)) {
    if (equal_ignoring_ascii_case(label.substr(0, 4), "xn--")) return true;
  }
  return false;
}

// Decides whether a domain must be an IPv4 address, ignoring one trailing dot. The all-digits test
// catches labels such as "08", which ipv4_number rejects as octal; the host then fails in
// parse_ipv4 instead of passing as a name.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_at_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_at_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return err("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return err("invalid IPv4 address");
  }
  // With n numbers the last may span 5 - n bytes: below 256 when there are four, below 2^32 when
  // there is one.
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return err("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out += '.';
  }
  return out;
}

// Takes the address without its brackets and returns it with them. The first loop fills pieces
// from the left, the gap left by "::" is then opened by moving later pieces to the end, and the
// result is written in lower-case hex.
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  // Reading past the end gives '\0', so looking ahead needs no bounds test. A real zero byte looks
  // the same, hence the separate tests of i against the size.
  const auto at = [&](std::size_t k) { return k < input.size() ? input[k] : '\0'; };
  const auto fail = [] { return err("invalid IPv6 address"); };
  if (at(0) == ':') {
    if (at(1) != ':') return fail();
    i = 2;
    // The gap stands for at least one zero piece, so piece moves past it; compress is the index of
    // the first piece after that zero.
    compress = ++piece;
  }
  while (i < input.size()) {
    if (piece == 8) return fail();
    // The colon after a piece is consumed with that piece, so one found here completes a "::". A
    // second gap would be ambiguous and is refused.
    if (at(i) == ':') {
      if (compress) return fail();
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && i < input.size() && is_hex(at(i))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.' && i < input.size()) {
      if (length == 0) return fail();
      // The digits before the dot were read as hex; go back and read them as decimal. The IPv4
      // tail fills two pieces, so at most six may come before it.
      i -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (i < input.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return fail();
          }
        }
        if (!is_digit(at(i)) || i >= input.size()) return fail();
        while (i < input.size() && is_digit(at(i))) {
          int number = at(i) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail();
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail();
          ++i;
        }
        // Two decimal numbers share one piece: "1.2" becomes 0x0102.
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (i < input.size() && at(i) == ':') {
      ++i;
      // A single colon may not end the address; "1::" passes because its second colon is still to
      // come.
      if (i >= input.size()) return fail();
    } else if (i < input.size()) {
      return fail();
    }
    pieces[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "::1", compress is 1 and piece is 2, so one swap moves the 1 from index 1 to index 7 and
    // leaves zeros before it.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  // Write it back with the longest run of zero pieces (two or more) compressed.
  std::size_t best_start = 8, best_length = 1;
  // Only a strictly longer run replaces the best one, so the first wins a tie: 1:0:0:2:0:0:3:4 is
  // written "[1::2:0:0:3:4]".
  for (std::size_t s = 0; s < 8;) {
    if (pieces[s] != 0) {
      ++s;
      continue;
    }
    std::size_t e = s;
    while (e < 8 && pieces[e] == 0) ++e;
    if (e - s > best_length) {
      best_start = s;
      best_length = e - s;
    }
    s = e;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t k = 0; k < 8; ++k) {
    if (ignore0 && pieces[k] == 0) continue;
    ignore0 = false;
    if (k == best_start) {
      // After an earlier piece one colon has already been written, so a second completes the "::";
      // at the start both are needed.
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    unsigned v = pieces[k];
    do {
      hex.insert(hex.begin(), digits[v % 16]);
      v /= 16;
    } while (v != 0);
    out += hex;
    if (k != 7) out += ':';
  }
  out += ']';
  return out;
}

bool is_double_dot(std::string_view s) {
  return s == ".." || s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E." || s == "%2e%2e" ||
         s == "%2E%2E" || s == "%2e%2E" || s == "%2E%2e";
}
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// A path after the host, starting at '/' (or '\' for special schemes), or empty. A file path
// keeps a leading drive letter ("C|" written "C:"), which ".." does not take away.
std::string parse_path(std::string_view input, bool special, bool file) {
  const auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  std::vector<std::string> segments;
  if (input.empty()) {
    return special ? "/" : "";
  }
  // The leading separator opens the first segment; left in place, it would add an empty segment in
  // front.
  if (is_separator(input[0])) input.remove_prefix(1);
  const auto is_drive = [file](const std::string& s) {
    return file && s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
  };
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < input.size() && !is_separator(input[end])) ++end;
    std::string_view segment = input.substr(start, end - start);
    bool at_end = end >= input.size();
    // Dot segments are recognised in their escaped spellings too, before encoding. "/a/./b/../c"
    // becomes "/a/c", and ".." at the root takes nothing away.
    if (is_double_dot(segment)) {
      if (!segments.empty() && !(segments.size() == 1 && is_drive(segments[0]))) segments.pop_back();
      // A dot segment at the end leaves an empty segment, which keeps the trailing slash:
      // "/a/b/.." gives "/a/".
      if (at_end) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (at_end) segments.emplace_back();
    } else {
      std::string encoded;
      percent_encode_into(encoded, segment, EncodeSet::Path);
      if (file && segments.empty() && is_windows_drive_letter(encoded)) encoded[1] = ':';
      segments.push_back(std::move(encoded));
    }
    if (at_end) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) {
    out += '/';
    out += s;
  }
  return out;
}

}  // namespace

std::string without_tabs_and_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::string parse_special_path(std::string_view text) {
  return parse_path(without_tabs_and_newlines(text), true, false);
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// Appends to out without clearing it, byte by byte: "é" in UTF-8 becomes "%C3%A9".
void percent_encode_into(std::string& out, std::string_view text, EncodeSet set) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return err("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return err("invalid host character");
    }
    std::string out;
    percent_encode_into(out, input, EncodeSet::C0Control);
    return out;
  }
  // Decoding comes before the IDNA step and the character check, so an escaped delimiter such as
  // "%2F" is refused like a plain one.
  std::string domain = percent_decode(input);
  if (needs_idna(domain)) {
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return err(std::move(ascii).error());
    domain = std::move(*ascii);
  }
  for (char& c : domain) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || is_forbidden_domain_char(u)) return err("invalid domain character");
    c = ascii_lower(c);
  }
  if (domain.empty()) return err("empty host");
  // A numeric last label commits the host to IPv4: "a.1" is an error, not a domain.
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

Result<Url> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  const std::string input = without_tabs_and_newlines(text);

  Url url;
  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return err("relative URL without a base");
  // Whatever precedes the first colon is the scheme if its characters allow it, so "localhost:80"
  // has the scheme "localhost".
  while (colon < input.size() && (is_alpha(input[colon]) || is_digit(input[colon]) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return err("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) url.protocol += ascii_lower(input[i]);
  const bool special = is_special_scheme(url.protocol);
  const bool is_file = url.protocol == "file";
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  // Split off the fragment and the query first: neither can hold the other's delimiter first.
  std::optional<std::string_view> fragment, query;
  // The fragment is cut off before the query because a '?' after '#' belongs to the fragment.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }

  bool has_authority = false;
  bool opaque_path = false;
  if (special && !is_file) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  } else if (!special && (rest.empty() || rest.front() != '/')) {
    opaque_path = true;
  }
  // A file URL always has a host, empty when none is written.
  const bool has_host = has_authority || is_file;

  std::size_t authority_end = 0;
  while (authority_end < rest.size() && !is_slash(rest[authority_end])) ++authority_end;
  // "file://C:/" names a drive, not a host.
  if (has_authority && !(is_file && is_windows_drive_letter(rest.substr(0, authority_end)))) {
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);
    // The last '@' ends the user info; earlier ones are encoded, so "a@b@host" has the username
    // "a%40b". The first ':' starts the password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      if (is_file) return err("invalid host character");
      std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      auto split = userinfo.find(':');
      percent_encode_into(url.username, userinfo.substr(0, split), EncodeSet::Userinfo);
      if (split != std::string_view::npos) {
        percent_encode_into(url.password, userinfo.substr(split + 1), EncodeSet::Userinfo);
      }
      if (authority.empty()) return err("empty host");
    }
    // Colons inside brackets belong to an IPv6 address; the first one outside starts the port.
    std::size_t port_colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        port_colon = i;
        break;
      }
    }
    std::string_view host_text = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) {
      if (is_file) return err("invalid host character");
      std::string_view port_text = authority.substr(port_colon + 1);
      if (host_text.empty()) return err("empty host");
      if (!port_text.empty()) {
        std::uint32_t port = 0;
        // Testing the range at each digit keeps the number from overflowing. Leading zeros vanish,
        // so "0443" becomes "443" and is dropped for https.
        for (char c : port_text) {
          if (!is_digit(c)) return err("invalid port number");
          port = port * 10 + static_cast<std::uint32_t>(c - '0');
          if (port > 65535) return err("invalid port number");
        }
        url.port = std::to_string(port);
        if (url.port == default_port(url.protocol)) url.port.clear();
      }
    }
    if (host_text.empty()) {
      if (special && !is_file) return err("empty host");
    } else {
      auto host = parse_host(host_text, special);
      if (!host) return err(std::move(host).error());
      url.hostname = std::move(*host);
      if (is_file && url.hostname == "localhost") url.hostname.clear();
    }
  }

  if (opaque_path) {
    percent_encode_into(url.pathname, rest, EncodeSet::C0Control);
  } else {
    url.pathname = parse_path(rest, special, is_file);
  }
  if (query) percent_encode_into(url.search, *query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
  if (fragment) percent_encode_into(url.hash, *fragment, EncodeSet::Fragment);

  url.href = url.protocol + ":";
  if (has_host) {
    url.href += "//";
    if (!url.username.empty() || !url.password.empty()) {
      url.href += url.username;
      if (!url.password.empty()) url.href += ":" + url.password;
      url.href += '@';
    }
    url.href += url.hostname;
    if (!url.port.empty()) url.href += ":" + url.port;
  } else if (!opaque_path && url.pathname.size() > 1 && url.pathname.rfind("//", 0) == 0) {
    // Without a host, a path starting with "//" would read back as an authority; "/." in front
    // keeps it a path.
    url.href += "/.";
  }
  url.href += url.pathname;
  // The optional, not the text, decides here: an empty query or fragment still keeps its '?' or
  // '#' in href.
  if (query) url.href += "?" + url.search;
  if (fragment) url.href += "#" + url.hash;
  return url;
}

}  // namespace till::support
