/*
 * Parses version texts in one left-to-right pass, writes them back and orders them. Parser moves a
 * single position through the text, and each helper either consumes its part or returns an error
 * text that ends the parse. The comparisons work on the parsed parts, going from the three numbers
 * to the pre-release list and, if asked, the build list, and stop at the first difference.
 */
#include "support/semver.h"

#include <algorithm>

#include "support/decimal.h"

namespace till::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Bytes outside printable ASCII are shown in hex: 0xc3 has the halves 12 and 3 and gives '\xc3'.
// The unsigned cast keeps such bytes from becoming negative indexes.
std::string quoted(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  static const char* hex = "0123456789abcdef";
  return std::string("'\\x") + hex[u >> 4] + hex[u & 15] + "'";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return err("empty string, expected a semver version");
    Version v;
    if (auto r = number("major version number"); !r) return err(r.error()); else v.major = *r;
    if (auto e = dot("major version number", "minor version number"); !e.empty()) return err(e);
    if (auto r = number("minor version number"); !r) return err(r.error()); else v.minor = *r;
    if (auto e = dot("minor version number", "patch version number"); !e.empty()) return err(e);
    if (auto r = number("patch version number"); !r) return err(r.error()); else v.patch = *r;
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      auto r = identifiers("pre-release identifier", true);
      if (!r) return err(r.error());
      v.pre = std::move(*r);
    }
    // Looked for after the pre-release part, because a hyphen behind the plus sign belongs to the
    // build: "1.2.3+a-b" has the build "a-b" and no pre-release.
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      auto r = identifiers("build metadata", false);
      if (!r) return err(r.error());
      v.build = std::move(*r);
    }
    // Each part stops at the first character it cannot use, so leftovers surface here. For
    // "1.2.3-a_b" the identifier ends at "a" and '_' is reported after the pre-release identifier.
    if (pos_ < text_.size()) {
      return err("unexpected character " + quoted(text_[pos_]) + " after " + last_part(v));
    }
    return v;
  }

 private:
  // An empty list reliably means an absent part, since identifiers() never succeeds with an empty
  // list.
  static std::string last_part(const Version& v) {
    if (!v.build.empty()) return "build metadata";
    if (!v.pre.empty()) return "pre-release identifier";
    return "patch version number";
  }

  Result<std::uint64_t> number(const char* what) {
    if (pos_ >= text_.size()) return err(std::string("unexpected end of input while parsing ") + what);
    if (!is_digit(text_[pos_])) {
      return err("unexpected character " + quoted(text_[pos_]) + " while parsing " + what);
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    // A lone "0" is valid, while "01" is rejected.
    if (pos_ - start > 1 && text_[start] == '0') return err(std::string("invalid leading zero in ") + what);
    // Digits only by now: a number that cannot be read is too large.
    const auto value = support::parse_decimal<std::uint64_t>(text_.substr(start, pos_ - start));
    if (!value) return err(std::string("value of ") + what + " is too large");
    return *value;
  }

  // Returns the error text, or an empty string once the dot has been consumed.
  std::string dot(const char* after, const char* next) {
    if (pos_ >= text_.size()) return std::string("unexpected end of input while parsing ") + next;
    if (text_[pos_] != '.') return "unexpected character " + quoted(text_[pos_]) + " after " + after;
    ++pos_;
    return {};
  }

  // Reads identifiers up to the first character that is neither part of one nor a dot. Leading
  // zeros are refused for pre-releases only: "1.2.3-01" fails and "1.2.3+01" passes.
  Result<std::vector<Identifier>> identifiers(const char* what, bool forbid_leading_zero) {
    std::vector<Identifier> out;
    for (;;) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      // Catches a missing identifier at the start, between two dots or after a trailing dot, so
      // the all_of test below never sees an empty text.
      if (pos_ == start) {
        if (pos_ >= text_.size()) return err(std::string("unexpected end of input while parsing ") + what);
        return err(std::string("empty identifier segment in ") + what);
      }
      Identifier id{std::string(text_.substr(start, pos_ - start)), false};
      id.numeric = std::all_of(id.text.begin(), id.text.end(), is_digit);
      if (id.numeric && forbid_leading_zero && id.text.size() > 1 && id.text[0] == '0') {
        return err(std::string("invalid leading zero in ") + what);
      }
      out.push_back(std::move(id));
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      return out;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

int cmp_u64(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers compare as numbers (by digit count once leading zeros are gone, then
// by digits), so arbitrarily long ones never overflow.
int compare_identifier(const Identifier& a, const Identifier& b) {
  if (a.numeric && b.numeric) {
    // One digit is kept, so "000" becomes "0" and not an empty text.
    auto strip = [](std::string_view s) {
      while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
      return s;
    };
    auto x = strip(a.text), y = strip(b.text);
    // "10" against "9" is decided here, 2 digits to 1; comparing the texts alone would put "10"
    // first.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    int c = x.compare(y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // A numeric identifier ranks below one with letters or hyphens, so "1" comes before "alpha".
  if (a.numeric != b.numeric) return a.numeric ? -1 : 1;
  // Plain byte order, so upper case sorts before lower case: "RC" is lower than "rc".
  int c = a.text.compare(b.text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_lists(const std::vector<Identifier>& a, const std::vector<Identifier>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a[i], b[i])) return c;
  }
  // With all shared positions equal, the shorter list is lower: "alpha" comes before "alpha.1".
  return cmp_u64(a.size(), b.size());
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&s](char sep, const std::vector<Identifier>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The part's own separator precedes the first identifier and dots the others; an empty list
      // adds nothing.
      s += i == 0 ? sep : '.';
      s += ids[i].text;
    }
  };
  join('-', pre);
  join('+', build);
  return s;
}

Result<Version> parse(std::string_view text) { return Parser(text).run(); }

int compare_precedence(const Version& a, const Version& b) {
  if (int c = cmp_u64(a.major, b.major)) return c;
  if (int c = cmp_u64(a.minor, b.minor)) return c;
  if (int c = cmp_u64(a.patch, b.patch)) return c;
  // A version with a pre-release part is lower than the same version without one.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  return compare_lists(a.pre, b.pre);
}

// Zero does not imply operator==: the builds "01" and "1" compare equal as numbers, but their
// texts differ.
int compare_with_build(const Version& a, const Version& b) {
  if (int c = compare_precedence(a, b)) return c;
  return compare_lists(a.build, b.build);
}

}  // namespace till::semver
