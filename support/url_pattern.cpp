/*
 * Compiles URL patterns and matches URLs against them, component by component. ConstructorParser
 * splits a whole pattern string into a UrlPatternInit; compile fills the gaps from a base URL or
 * with "*", then gives each component to compile_component. There the text becomes tokens,
 * PatternParser turns those into parts with canonical fixed text, and the parts yield a normalised
 * pattern text, a regular expression and sometimes a simpler shape. The protocol is compiled first
 * because it decides how host and path are read. matches uses the shapes where it can, while exec
 * runs the regular expressions to obtain the groups.
 */
#include "support/url_pattern.h"

#include <functional>

#include "support/ascii_case.h"
#include "support/pattern_regexp.h"
#include "support/utf8.h"

namespace till::support {
namespace {

using Part = UrlPatternPart;
using Encoder = std::function<Result<std::string>(std::string_view)>;

// ---- Tokenizer ----

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

// For a name the value lacks its ':', for a regexp its parentheses, and for an escaped character
// its backslash. The original spelling can be recovered only through index.
struct Token {
  TokenType type;
  std::size_t index;  // where the token starts in the input
  std::string value;
};

// Every byte of a non-ASCII character counts as a name character here. This byte test errs towards
// adding separators when pattern text is written; name_end makes the exact decision when it is
// read.
bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}
bool is_name_part(unsigned char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Group names are identifiers. Outside ASCII this keeps out what is plainly no letter: the
// replacement character, punctuation and symbol blocks, emoji and private use.
bool is_name_code_point(char32_t c) {
  if (c < 0x80) return is_name_part(static_cast<unsigned char>(c));
  // The zero-width non-joiner and joiner lie inside the excluded block 0x2000 to 0x206F, so they
  // have to be let through before the table is searched.
  if (c == 0x200C || c == 0x200D) return true;
  const std::pair<char32_t, char32_t> excluded[] = {
      {0x80, 0xBF},       {0xD7, 0xD7},       {0xF7, 0xF7},       {0x2000, 0x206F},
      {0x2190, 0x2BFF},   {0x3000, 0x303F},   {0xE000, 0xF8FF},   {0xFE00, 0xFE0F},
      {0xFFF0, 0xFFFF},   {0x1F000, 0x1FAFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const auto& [low, high] : excluded) {
    if (c >= low && c <= high) return false;
  }
  return true;
}

// The end of the group name that starts at `from`.
std::size_t name_end(std::string_view input, std::size_t from) {
  // Works by whole code points and stops at malformed UTF-8. A digit cannot come first, so ":8080"
  // holds no name, and the result equals from when there is none.
  std::size_t end = from;
  while (end < input.size()) {
    std::size_t next = end;
    const auto c = next_code_point(input, next);
    if (!c || !is_name_code_point(*c) || (end == from && *c >= '0' && *c <= '9')) break;
    end = next;
  }
  return end;
}

// Strict tokenizing reports the first error; lenient tokenizing turns the offending character
// into an invalid-char token and goes on, as the constructor string parser needs.
Result<std::vector<Token>> tokenize(std::string_view input, bool strict) {
  // One token is made per byte of ordinary text, so a multi-byte character becomes several Char
  // tokens, which the pattern parser joins again before encoding. An End token closes every
  // successful result.
  std::vector<Token> tokens;
  std::size_t i = 0;
  // Returns the error text in strict mode. In lenient mode it records the character, moves i past
  // it and returns nothing, so the caller just continues its loop. It must be called with a
  // position inside the input.
  const auto fail = [&](const std::string& what, std::size_t at) -> std::optional<std::string> {
    if (strict) return what + " at position " + std::to_string(at);
    tokens.push_back({TokenType::InvalidChar, at, std::string(1, input[at])});
    i = at + 1;
    return std::nullopt;
  };
  while (i < input.size()) {
    const char c = input[i];
    const std::size_t start = i;
    switch (c) {
      case '*':
        tokens.push_back({TokenType::Asterisk, start, "*"});
        ++i;
        continue;
      case '+':
      case '?':
        tokens.push_back({TokenType::OtherModifier, start, std::string(1, c)});
        ++i;
        continue;
      case '\\':
        if (i + 1 >= input.size()) {
          if (auto e = fail("a trailing backslash escapes nothing", start)) return err(*e);
          continue;
        }
        tokens.push_back({TokenType::EscapedChar, start, std::string(1, input[i + 1])});
        i += 2;
        continue;
      case '{':
        tokens.push_back({TokenType::Open, start, "{"});
        ++i;
        continue;
      case '}':
        tokens.push_back({TokenType::Close, start, "}"});
        ++i;
        continue;
      case ':': {
        const std::size_t end = name_end(input, i + 1);
        if (end == i + 1) {
          if (auto e = fail("a ':' must be followed by a group name", start)) return err(*e);
          continue;
        }
        tokens.push_back({TokenType::Name, start, std::string(input.substr(i + 1, end - i - 1))});
        i = end;
        continue;
      }
      case '(': {
        // Finds the matching ')' by counting depth. An inner '(' must be followed by '?', so
        // "(a(?:b)c)" is one group while "(a(b))" is refused; a plain inner capture would shift
        // the capture numbers that exec relies on.
        int depth = 1;
        std::size_t j = i + 1;
        std::optional<std::string> problem;
        std::size_t problem_at = start;
        while (j < input.size()) {
          const auto d = static_cast<unsigned char>(input[j]);
          if (d >= 0x80) {
            problem = "a regular expression group may hold only ASCII characters";
            problem_at = j;
            break;
          }
          if (j == i + 1 && d == '?') {
            problem = "a regular expression group may not start with '?'";
            problem_at = j;
            break;
          }
          if (d == '\\') {
            if (j + 1 >= input.size() || static_cast<unsigned char>(input[j + 1]) >= 0x80) {
              problem = "a bad escape in a regular expression group";
              problem_at = j;
              break;
            }
            // The escaped character is skipped together with its backslash, so "\)" does not close
            // the group.
            j += 2;
            continue;
          }
          if (d == ')') {
            if (--depth == 0) break;
          } else if (d == '(') {
            ++depth;
            if (j + 1 >= input.size() || input[j + 1] != '?') {
              problem = "capturing groups are not allowed inside a regular expression group";
              problem_at = j;
              break;
            }
          }
          ++j;
        }
        // A '(' at the very end is reported as unclosed rather than empty because this test comes
        // first.
        if (!problem && depth != 0) problem = "an unclosed regular expression group";
        if (!problem && j == i + 1) problem = "an empty regular expression group";
        if (problem) {
          if (strict) return err(*problem + " at position " + std::to_string(problem_at));
          // Lenient mode gives up the whole group: only the '(' becomes a token and scanning
          // resumes right after it, so the characters behind it are tokenized on their own.
          tokens.push_back({TokenType::InvalidChar, start, "("});
          i = start + 1;
          continue;
        }
        tokens.push_back({TokenType::Regexp, start, std::string(input.substr(i + 1, j - i - 1))});
        i = j + 1;
        continue;
      }
      default:
        tokens.push_back({TokenType::Char, start, std::string(1, c)});
        ++i;
        continue;
    }
  }
  tokens.push_back({TokenType::End, input.size(), ""});
  return tokens;
}

// ---- Pattern parser ----

std::string escape_regexp(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '.': case '+': case '*': case '?': case '^': case '$': case '{': case '}': case '(': case ')':
      case '[': case ']': case '|': case '/': case '\\':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

// The delimiter is what an unrestricted named group may not cross. The prefix is the character
// that, standing right before a group, becomes part of that group and is repeated or left out with
// it.
struct Options {
  std::string delimiter;  // empty or one character
  std::string prefix;     // empty or one character
  bool ignore_case = false;
};

// With the delimiter "/" this gives "[^\/]+?", which takes at least one character. Without a
// delimiter any character fits.
std::string segment_wildcard_regexp(const Options& options) {
  if (options.delimiter.empty()) return "[\\s\\S]+?";
  return "[^" + escape_regexp(options.delimiter) + "]+?";
}

constexpr std::string_view kFullWildcardRegexp = ".*";

// Turns the tokens of one component into parts in a single pass. Plain text collects in pending_
// until a group or the end forces it out, so neighbouring characters are encoded together. Options
// and encoder are held by reference and must outlive the parser; the token pointers stay valid
// because tokens_ is not changed after construction.
class PatternParser {
 public:
  PatternParser(std::vector<Token> tokens, const Options& options, const Encoder& encode)
      : tokens_(std::move(tokens)), options_(options), encode_(encode),
        segment_wildcard_(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      // A character is taken before looking for a group because it may be the group's prefix. If
      // no group follows, the same token is used further down as fixed text.
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : "";
        // In a path, "/:id" makes "/" the prefix of the group. In "a:id" the "a" is no prefix
        // character and goes back to the plain text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Text gathered so far must become a part before the group does, or the parts would change
        // order.
        if (auto s = flush_pending(); !s) return err(std::move(s).error());
        const Token* modifier = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !s) {
          return err(std::move(s).error());
        }
        continue;
      }
      // An escaped character goes straight to the fixed text and is not considered as a prefix, so
      // a backslash before "/" keeps it out of a following group.
      const Token* fixed = char_token ? char_token : try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // A braced group holds text, at most one name or expression, and text again. Braces do not
      // nest: an inner '{' is not consumed here and leads to the error about '}'.
      if (try_consume(TokenType::Open)) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!try_consume(TokenType::Close)) return unexpected("'}'");
        const Token* modifier = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !s) {
          return err(std::move(s).error());
        }
        continue;
      }
      // At this point only the end token is acceptable. A stray '}' or a modifier with nothing to
      // modify ends up in the error below.
      if (auto s = flush_pending(); !s) return err(std::move(s).error());
      if (!try_consume(TokenType::End)) return unexpected("the end of the pattern");
    }
    return std::move(parts_);
  }

 private:
  Err<std::string> unexpected(const std::string& expected) const {
    // The index is limited to the last token, so an error found after the end was consumed still
    // has a token to describe.
    const Token& t = tokens_[index_ < tokens_.size() ? index_ : tokens_.size() - 1];
    std::string found = "'" + t.value + "'";
    if (t.type == TokenType::End) found = "the end";
    if (t.type == TokenType::Regexp) found = "'(" + t.value + ")'";
    if (t.type == TokenType::Name) found = "':" + t.value + "'";
    return err("expected " + expected + " but found " + found + " at position " + std::to_string(t.index));
  }

  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* try_consume_modifier() {
    if (auto t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // After a name, '*' is left alone so that it can serve as the modifier in ":name*". Without a
  // name it is a wildcard, and in "**" the second one is the modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string out;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) return out;
      out += t->value;
    }
  }

  // Encodes the collected text as one piece, which a host name or a multi-byte character needs to
  // be read correctly. Empty text adds no part, and the encoder's error ends the parse.
  Status<> flush_pending() {
    if (pending_.empty()) return ok_unit;
    auto encoded = encode_(pending_);
    if (!encoded) return err(std::move(encoded).error());
    pending_.clear();
    Part part;
    part.value = std::move(*encoded);
    parts_.push_back(std::move(part));
    return ok_unit;
  }

  Status<> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                    const std::string& suffix, const Token* modifier_token) {
    Part::Modifier modifier = Part::Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == "?") modifier = Part::Modifier::Optional;
      if (modifier_token->value == "*") modifier = Part::Modifier::ZeroOrMore;
      if (modifier_token->value == "+") modifier = Part::Modifier::OneOrMore;
    }
    // Braces without a group or modifier change nothing: "{a}b" is gathered as the single fixed
    // text "ab". The suffix is empty here because consume_text took all the text as prefix.
    if (!name_token && !regexp_or_wildcard && modifier == Part::Modifier::None) {
      pending_ += prefix;
      return ok_unit;
    }
    if (auto s = flush_pending(); !s) return s;
    if (!name_token && !regexp_or_wildcard) {
      // Empty braces with a modifier, as in "{}?", have nothing to repeat and add no part.
      if (prefix.empty()) return ok_unit;
      auto encoded = encode_(prefix);
      if (!encoded) return err(std::move(encoded).error());
      Part part;
      part.value = std::move(*encoded);
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return ok_unit;
    }
    std::string regexp_value;
    if (!regexp_or_wildcard) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    Part part;
    part.type = Part::Type::Regexp;
    // An expression spelled exactly like a wildcard is treated as one, so "(.*)" and "*" give the
    // same part. The value is cleared because the generators write it out again from the type and
    // the options; other expressions have to pass check_pattern_regexp.
    if (regexp_value == segment_wildcard_) {
      part.type = Part::Type::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      part.type = Part::Type::FullWildcard;
      regexp_value.clear();
    } else if (auto checked = check_pattern_regexp(regexp_value); !checked) {
      return err("the regular expression group '(" + regexp_value + ")' is refused: " + checked.error());
    }
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    // Unnamed groups are numbered from "0" in their own sequence, so a named group in between uses
    // up no number. Written names cannot begin with a digit, so the two kinds do not collide.
    part.name = name_token ? name_token->value : std::to_string(next_numeric_name_++);
    // Names must be unique within a component because exec stores the captures under them; a
    // second use would overwrite the first.
    for (const auto& p : parts_) {
      if (p.type != Part::Type::FixedText && p.name == part.name) {
        return err("the group name '" + part.name + "' is used twice");
      }
    }
    // Prefix and suffix are encoded even when empty, so every encoder has to accept empty text.
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return err(std::move(encoded_prefix).error());
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return err(std::move(encoded_suffix).error());
    part.prefix = std::move(*encoded_prefix);
    part.suffix = std::move(*encoded_suffix);
    parts_.push_back(std::move(part));
    return ok_unit;
  }

  std::vector<Token> tokens_;
  const Options& options_;
  const Encoder& encode_;
  std::string segment_wildcard_;
  std::size_t index_ = 0;
  std::string pending_;
  std::vector<Part> parts_;
  unsigned next_numeric_name_ = 0;
};

std::string modifier_text(Part::Modifier modifier) {
  switch (modifier) {
    case Part::Modifier::Optional: return "?";
    case Part::Modifier::ZeroOrMore: return "*";
    case Part::Modifier::OneOrMore: return "+";
    case Part::Modifier::None: break;
  }
  return "";
}

// Text written so that it parses back as fixed text: for a compiled pattern's own text and for
// a base URL's values taken into a pattern.
std::string escape_pattern_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '+' || c == '*' || c == '?' || c == ':' || c == '{' || c == '}' || c == '(' || c == ')' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// Writes the parts back as pattern text that reads as the same parts, adding braces only where
// plain text would be understood differently. The options must be those the parts were parsed
// with, since they decide which prefix is implied.
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == Part::Type::FixedText) {
      if (part.modifier == Part::Modifier::None) {
        result += escape_pattern_string(part.value);
      } else {
        result += "{" + escape_pattern_string(part.value) + "}" + modifier_text(part.modifier);
      }
      continue;
    }
    // A name that begins with a digit was assigned by the parser and is not written out.
    const bool custom_name = !part.name.empty() && !(part.name[0] >= '0' && part.name[0] <= '9');
    // Braces are needed for a suffix, and for a prefix that the parser would not attach to the
    // group by itself.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    if (!needs_grouping && custom_name && part.type == Part::Type::SegmentWildcard &&
        part.modifier == Part::Modifier::None && next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == Part::Type::FixedText) {
        // Without braces, ":id" followed by the text "x" would read as the name "idx"; it is
        // written "{:id}x".
        needs_grouping = !next->value.empty() && is_name_part(static_cast<unsigned char>(next->value[0]));
      } else {
        // An unnamed group right after ":id" would be taken as that name's own expression or
        // modifier, so the name is closed off with braces.
        needs_grouping = !next->name.empty() && next->name[0] >= '0' && next->name[0] <= '9';
      }
    }
    // When the text before ends in the prefix character and this group has no prefix, as in
    // "/{:id}", dropping the braces would let the group take the "/" as its prefix.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == Part::Type::FixedText &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == Part::Type::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == Part::Type::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == Part::Type::FullWildcard) {
      // Directly after a group without a modifier, "*" would be read as that group's modifier, so
      // the wildcard is then written "(.*)". A named wildcard also needs the long form, because
      // ":name*" means a repeated segment.
      if (!custom_name && (!previous || previous->type == Part::Type::FixedText ||
                           previous->modifier != Part::Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexp) + ")";
      }
    }
    if (part.type == Part::Type::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_name_part(static_cast<unsigned char>(part.suffix[0]))) {
      // Inside braces the suffix follows the name directly. The backslash ends the name, so name
      // "id" with suffix "x" is written "{:id\x}".
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

// Builds one anchored expression and fills two lists with an entry for each group. Capture g + 1
// belongs to entry g, so each group part must add exactly one capturing group; all others written
// here are "(?:".
std::string generate_regexp(const std::vector<Part>& parts, const Options& options,
                            std::vector<std::string>& names, std::vector<bool>& empty_is_absent) {
  std::string result = "^";
  for (const auto& part : parts) {
    const bool single = part.modifier == Part::Modifier::None || part.modifier == Part::Modifier::Optional;
    if (part.type == Part::Type::FixedText) {
      if (part.modifier == Part::Modifier::None) {
        result += escape_regexp(part.value);
      } else {
        result += "(?:" + escape_regexp(part.value) + ")" + modifier_text(part.modifier);
      }
      continue;
    }
    names.push_back(part.name);
    // For an optional group with no text around it, an empty capture cannot be told from the group
    // being left out. exec reports both as absent, so "(.*)?" on an empty value has no capture.
    empty_is_absent.push_back(part.modifier == Part::Modifier::Optional && part.prefix.empty() &&
                              part.suffix.empty());
    std::string value = part.value;
    if (part.type == Part::Type::SegmentWildcard) value = segment_wildcard_regexp(options);
    if (part.type == Part::Type::FullWildcard) value = kFullWildcardRegexp;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        result += "(" + value + ")" + modifier_text(part.modifier);
      } else {
        // The repeat stands inside the capture, so the group holds the whole run; with the repeat
        // outside it would hold only the last round.
        result += "((?:" + value + ")" + modifier_text(part.modifier) + ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp(part.prefix);
    const std::string suffix = escape_regexp(part.suffix);
    if (single) {
      // Prefix and suffix stay outside the capture but inside the optional part: "/:id?" in a path
      // becomes "(?:\/([^\/]+?))?", and the slash disappears together with the id.
      result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier_text(part.modifier);
      continue;
    }
    // Later rounds must bring suffix and prefix along, and the capture spans them all. "/:p+"
    // becomes "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", so "/a/b" captures "a/b".
    result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
    // At least one round is written above; making the whole optional turns that into zero or more.
    if (part.modifier == Part::Modifier::ZeroOrMore) result += "?";
  }
  return result + "$";
}

// Takes one component from text to its compiled form. The regular expression is built even when a
// simpler shape is found below, because exec and the special-scheme test use it directly.
Result<std::shared_ptr<const UrlPattern::Compiled>> compile_component(const std::string& text, const Encoder& encode,
                                                                      const Options& options) {
  auto tokens = tokenize(text, true);
  if (!tokens) return err(std::move(tokens).error());
  auto parts = PatternParser(std::move(*tokens), options, encode).run();
  if (!parts) return err(std::move(parts).error());
  auto compiled = std::make_shared<UrlPattern::Compiled>();
  compiled->text = generate_pattern_string(*parts, options);
  compiled->ignore_case = options.ignore_case;
  const std::string regexp = generate_regexp(*parts, options, compiled->group_names, compiled->empty_is_absent);
  try {
    // The polynomial executor keeps long addresses from exhausting the stack.
    auto flags = std::regex::ECMAScript | std::regex_constants::__polynomial;
    if (options.ignore_case) flags |= std::regex::icase;
    compiled->regex = std::regex(regexp, flags);
  } catch (const std::regex_error& e) {
    // Each group passed the checker; together they may still be more than std::regex takes.
    if (e.code() == std::regex_constants::error_space || e.code() == std::regex_constants::error_complexity) {
      return err("the regular expressions of the component are too large together once their repeats are written out");
    }
    return err("the regular expression " + regexp + " is not valid");
  }
  // Shapes that need no regular expression to match.
  const auto& p = *parts;
  if (p.empty()) {
    // An empty pattern matches only an empty value, which is a literal with no text.
    compiled->shape = UrlPattern::Compiled::Shape::Literal;
  } else if (p.size() == 1 && p[0].type == Part::Type::FixedText && p[0].modifier == Part::Modifier::None) {
    compiled->shape = UrlPattern::Compiled::Shape::Literal;
    compiled->literal = p[0].value;
  } else {
    const Part& last = p.back();
    // Fixed text followed by a wildcard can be decided by comparing the start. A wildcard with a
    // suffix is left out because the end would have to be checked as well.
    const bool leading_fixed =
        p.size() == 2 && p[0].type == Part::Type::FixedText && p[0].modifier == Part::Modifier::None;
    if ((p.size() == 1 || leading_fixed) && last.type == Part::Type::FullWildcard && last.suffix.empty()) {
      const std::string head = leading_fixed ? p[0].value : "";
      if (last.modifier == Part::Modifier::None || last.modifier == Part::Modifier::OneOrMore) {
        compiled->shape = last.prefix.empty() && head.empty() ? UrlPattern::Compiled::Shape::Anything
                                                              : UrlPattern::Compiled::Shape::PrefixThenAnything;
        compiled->literal = head + last.prefix;
      } else if (head.empty()) {
        // With "?" or "*" as modifier the prefix may be missing too, so an empty value also
        // matches. This holds only without text in front: after "/a", leaving out the group would
        // accept "/a" alone, and that case stays with the regular expression.
        compiled->shape = last.prefix.empty() ? UrlPattern::Compiled::Shape::Anything
                                              : UrlPattern::Compiled::Shape::PrefixThenAnything;
        compiled->literal = last.prefix;
        compiled->empty_also_matches = true;
      }
    }
  }
  return std::shared_ptr<const UrlPattern::Compiled>(std::move(compiled));
}

// ---- Canonicalising fixed text ----

Result<std::string> canonicalize_protocol(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    // Each fixed piece is checked on its own, so each must begin with a letter; digits, '+', '-'
    // and '.' may follow.
    if (!letter && !(other && i > 0)) return err("'" + std::string(value) + "' is not a valid scheme");
    out += ascii_lower(c);
  }
  return out;
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
  std::string out;
  percent_encode_into(out, value, EncodeSet::Userinfo);
  return out;
}

// Fixed host text as a host setter reads it: tabs and newlines dropped, the host ends at a path,
// query or fragment delimiter, and a port delimiter is refused.
Result<std::string> canonicalize_hostname(std::string_view value, bool special) {
  const std::string text = without_tabs_and_newlines(value);
  std::size_t end = 0;
  bool in_brackets = false;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    // Colons within brackets separate IPv6 pieces and are let through.
    if (c == ':' && !in_brackets) return err("'" + std::string(value) + "' is not a valid host name: it holds a port");
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
  }
  // A special URL's host may not be empty before a path, query or fragment ("{/foo}" in a host).
  if (end == 0 && special && !text.empty()) {
    return err("'" + std::string(value) + "' is not a valid host name: empty host");
  }
  // Empty text stays empty, and so does a non-special host that begins with a delimiter.
  if (end == 0) return std::string();
  auto host = parse_host(std::string_view(text).substr(0, end), special);
  if (!host) return err("'" + std::string(value) + "' is not a valid host name: " + host.error());
  return host;
}

// Checks characters only, since a fixed piece may be just part of an address. Nothing is
// compressed here, whereas parse_url yields compressed addresses, so the pattern has to use that
// spelling to match.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return err("'" + std::string(value) + "' is not a valid IPv6 host name");
    }
    out += ascii_lower(c);
  }
  return out;
}

// Fixed port text as a port setter reads it: its leading digits, which must be there.
Result<std::string> canonicalize_port(std::string_view value) {
  const std::string text = without_tabs_and_newlines(value);
  // Empty text is valid and stands for the default port, which Url also stores as empty.
  if (text.empty()) return std::string();
  std::uint32_t port = 0;
  std::size_t digits = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    port = port * 10 + static_cast<std::uint32_t>(text[digits] - '0');
    if (port > 65535) return err("'" + std::string(value) + "' is not a valid port");
  }
  if (digits == 0) return err("'" + std::string(value) + "' is not a valid port");
  // Rewriting the number drops leading zeros, and whatever follows the digits is ignored: "080x"
  // gives "80".
  return std::to_string(port);
}

// Fixed path text, which may be only a piece of the path: a relative piece is read behind a
// throw-away segment so that its own dot segments resolve within it, and the two characters of
// that segment are taken off again.
Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // The piece "a b" is read as "/-a b", becomes "/-a%20b" and is returned as "a%20b". A piece with
  // its own leading slash needs no such help.
  const std::string path = parse_special_path((leading_slash ? "" : "/-") + std::string(value));
  if (leading_slash) return path;
  return path.size() > 2 ? path.substr(2) : std::string();
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  std::string out;
  percent_encode_into(out, without_tabs_and_newlines(value), EncodeSet::C0Control);
  return out;
}

Result<std::string> canonicalize_search(std::string_view value) {
  std::string out;
  percent_encode_into(out, without_tabs_and_newlines(value), EncodeSet::Query);
  return out;
}

Result<std::string> canonicalize_hash(std::string_view value) {
  std::string out;
  percent_encode_into(out, without_tabs_and_newlines(value), EncodeSet::Fragment);
  return out;
}

bool regex_full_match(const UrlPattern::Compiled& component, std::string_view value) {
  return std::regex_match(value.begin(), value.end(), component.regex);
}

// Asks whether the pattern accepts at least one special scheme, so "http{s}?" and "*" both count
// as special.
bool protocol_matches_special_scheme(const UrlPattern::Compiled& protocol) {
  for (std::string_view scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (regex_full_match(protocol, scheme)) return true;
  }
  return false;
}

// Decides by plain comparison where the shape allows it and falls back to the regular expression
// otherwise. Both routes have to agree, because exec skips the shapes.
bool component_matches(const UrlPattern::Compiled& c, std::string_view value) {
  using Shape = UrlPattern::Compiled::Shape;
  switch (c.shape) {
    case Shape::Anything:
      return true;
    case Shape::Literal:
      return c.ignore_case ? equal_ignoring_ascii_case(value, c.literal) : value == c.literal;
    case Shape::PrefixThenAnything:
      // This test comes before the length test, which would reject an empty value whenever the
      // literal has text.
      if (value.empty() && c.empty_also_matches) return true;
      if (value.size() < c.literal.size()) return false;
      return c.ignore_case ? equal_ignoring_ascii_case(value.substr(0, c.literal.size()), c.literal)
                           : value.substr(0, c.literal.size()) == c.literal;
    case Shape::General:
      break;
  }
  return regex_full_match(c, value);
}

// ---- Constructor string parser ----

class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view input, bool ignore_case)
      : input_(input), ignore_case_(ignore_case), tokens_(*tokenize(input, false)) {}

  // Walks through the tokens once, cutting the input at delimiters that stand outside braces, and
  // goes back where the meaning of a stretch becomes known only later. The fields left unset at
  // the end are those the pattern did not mention, which compile treats differently from empty
  // ones.
  Result<UrlPatternInit> run() {
    while (index_ < tokens_.size()) {
      // Each round normally advances by one token. change_state and rewind place index_ themselves
      // and set this to zero, so the additions below do not skip the token they chose.
      increment_ = 1;
      if (tokens_[index_].type == TokenType::End) {
        // Reaching the end without a scheme means the pattern is relative. Go back to the start
        // and let the first token decide whether it is a fragment, a query or a path.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          index_ += increment_;
          continue;
        }
        // No '@' and no path delimiter turned up, so the whole stretch was a host; read it again
        // as one.
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          index_ += increment_;
          continue;
        }
        // Moving to Done stores the component that was still open.
        change_state(State::Done, 0);
        break;
      }
      if (tokens_[index_].type == TokenType::Open) {
        ++group_depth_;
        index_ += increment_;
        continue;
      }
      // Inside braces only the closing token matters, so a '/' or '?' within a group does not end
      // a component.
      if (group_depth_ > 0) {
        if (tokens_[index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          index_ += increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          // A scheme delimiter exists, so go back and read the same tokens as the protocol.
          if (is_char(index_, ':')) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_char(index_, ':')) {
            // Whether the protocol is special must be known before the state changes: it decides
            // here whether a host follows without "//", and later which path is filled in for a
            // skipped one.
            if (auto s = compute_protocol_matches_special_scheme(); !s) return err(std::move(s).error());
            State next = State::Pathname;
            std::size_t skip = 1;
            if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
              next = State::Authority;
              // Skips the colon and both slashes.
              skip = 3;
            } else if (protocol_is_special_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          // Only an '@' shows that user info is present, so the authority is scanned until one is
          // found or the host must have ended, and then read again from its start.
          if (is_char(index_, '@')) {
            rewind_and_set_state(State::Username);
          } else if (is_char(index_, '/') || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_char(index_, ':')) {
            change_state(State::Password, 1);
          } else if (is_char(index_, '@')) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_char(index_, '@')) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // Colons between brackets belong to an IPv6 address, so a port can start only at depth
          // zero.
          if (is_char(index_, '[')) {
            ++ipv6_depth_;
          } else if (is_char(index_, ']')) {
            --ipv6_depth_;
          } else if (is_char(index_, ':') && ipv6_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_char(index_, '/')) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_char(index_, '/')) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      index_ += increment_;
    }
    // A host written without a port means the default port. Left unset, the port would become "*"
    // and match every port.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

  // Looking ahead past the last token gives the end token, which matches no delimiter.
  const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

  bool is_char(std::size_t i, char value) const {
    const Token& t = safe_token(i);
    if (t.value.size() != 1 || t.value[0] != value) return false;
    return t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar;
  }
  bool is_hash_prefix() const { return is_char(index_, '#'); }
  // A '?' is either a modifier or the start of the query, depending on the token before it: in
  // "/:id?" it modifies the name, while in "/a?b" it follows plain text and starts the query.
  bool is_search_prefix() const {
    if (is_char(index_, '?')) return true;
    if (tokens_[index_].value != "?") return false;
    if (index_ == 0) return true;
    const TokenType previous = safe_token(index_ - 1).type;
    return !(previous == TokenType::Name || previous == TokenType::Regexp || previous == TokenType::Close ||
             previous == TokenType::Asterisk);
  }

  // Cuts the component from the original input instead of joining token values, which have lost
  // their colons, parentheses and backslashes.
  std::string component_string() const {
    const std::size_t from = safe_token(component_start_).index;
    const std::size_t to = tokens_[index_].index;
    return std::string(input_.substr(from, to - from));
  }

  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::Protocol: return &result_.protocol;
      case State::Username: return &result_.username;
      case State::Password: return &result_.password;
      case State::Hostname: return &result_.hostname;
      case State::Port: return &result_.port;
      case State::Pathname: return &result_.pathname;
      case State::Search: return &result_.search;
      case State::Hash: return &result_.hash;
      default: return nullptr;
    }
  }

  static bool one_of(State s, std::initializer_list<State> states) {
    for (State x : states) {
      if (s == x) return true;
    }
    return false;
  }

  // Stores the finished component and starts the next one after skip tokens. The component has to
  // be cut out before index_ moves, as the current token marks its end.
  void change_state(State next, std::size_t skip) {
    if (auto* f = field(state_)) *f = component_string();
    if (state_ != State::Init && next != State::Done) {
      if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password}) &&
          one_of(next, {State::Port, State::Pathname, State::Search, State::Hash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password, State::Hostname,
                          State::Port}) &&
          one_of(next, {State::Search, State::Hash}) && !result_.pathname) {
        result_.pathname = protocol_is_special_ ? "/" : "";
      }
      if (one_of(state_, {State::Protocol, State::Authority, State::Username, State::Password, State::Hostname,
                          State::Port, State::Pathname}) &&
          next == State::Hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = next;
    index_ += skip;
    component_start_ = index_;
    increment_ = 0;
  }

  // Returns to the start of the current component without storing anything; group and bracket
  // depths are left as they are.
  void rewind() {
    index_ = component_start_;
    increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Compiles the protocol text early, just to learn which schemes it accepts. A faulty protocol is
  // therefore reported while the string is still being split.
  Status<> compute_protocol_matches_special_scheme() {
    Options options;
    options.ignore_case = ignore_case_;
    const Encoder encode = canonicalize_protocol;
    auto protocol = compile_component(component_string(), encode, options);
    if (!protocol) return err("protocol: " + protocol.error());
    protocol_is_special_ = protocol_matches_special_scheme(**protocol);
    return ok_unit;
  }

  // A view of the caller's text, which must stay alive while the parser runs.
  std::string_view input_;
  bool ignore_case_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t index_ = 0;
  std::size_t increment_ = 1;
  int group_depth_ = 0;
  int ipv6_depth_ = 0;
  bool protocol_is_special_ = false;
  State state_ = State::Init;
};

std::string strip_prefix(std::string value, char c) {
  if (!value.empty() && value.front() == c) value.erase(0, 1);
  return value;
}

// Whether fixed port text is the given port written in decimal digits ("0443" is "443"); text with
// anything else in it ("80 ") is not, and stays a port of its own.
bool names_port(std::string_view text, std::string_view port) {
  if (text.empty() || port.empty()) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // The range test after each digit keeps this from overflowing on long text.
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return std::to_string(value) == port;
}

// A slash that is escaped or opens a braced group also makes the path absolute, so "{/a}?" is not
// joined to the base path.
bool is_absolute_pathname(std::string_view p) {
  if (p.empty()) return false;
  if (p[0] == '/') return true;
  if (p.size() >= 2 && (p[0] == '\\' || p[0] == '{') && p[1] == '/') return true;
  return false;
}

}  // namespace

// The base URL is not needed to split the string; it is handed on to compile, which resolves it.
// Without one, the pattern has to name its protocol.
Result<UrlPattern> UrlPattern::parse(std::string_view text, std::optional<std::string_view> base_url,
                                     bool ignore_case) {
  auto init = ConstructorParser(text, ignore_case).run();
  if (!init) return err("invalid URL pattern '" + std::string(text) + "': " + init.error());
  if (!base_url && !init->protocol) {
    return err("invalid URL pattern '" + std::string(text) + "': a relative pattern needs a base URL");
  }
  if (base_url) init->base_url = std::string(*base_url);
  return compile(*init, ignore_case);
}

Result<UrlPattern> UrlPattern::remote_page_pattern(std::string_view text) {
  auto init = ConstructorParser(text, false).run();
  if (!init) return err("invalid URL pattern '" + std::string(text) + "': " + init.error());
  if (!init->protocol) {
    return err("invalid URL pattern '" + std::string(text) + "': a remote page pattern must be absolute");
  }
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  return compile(*init, false);
}

// Each component is settled as text first and compiled afterwards, in an order where the protocol
// comes before everything that depends on it. The first error ends the work, so a returned pattern
// has all its components set.
Result<UrlPattern> UrlPattern::compile(const UrlPatternInit& init, bool ignore_case) {
  // Fill in what the pattern leaves out: from the base URL where one is given, else "*".
  UrlPatternInit p;
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse_url(*init.base_url);
    if (!parsed) return err("invalid base URL '" + *init.base_url + "': " + parsed.error());
    base = std::move(*parsed);
    // Credentials are not inherited: a pattern leaves them open unless it names them.
    p.protocol = escape_pattern_string(base->protocol);
    // A component is inherited only if the pattern gives neither it nor one to its left. A pattern
    // with just a path takes protocol, host and port from the base, while its query and fragment
    // become "*". Base values are escaped so that they stay literal.
    if (!init.protocol && !init.hostname) p.hostname = escape_pattern_string(base->hostname);
    if (!init.protocol && !init.hostname && !init.port) p.port = escape_pattern_string(base->port);
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      p.pathname = escape_pattern_string(base->pathname);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      p.search = escape_pattern_string(base->search);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      p.hash = escape_pattern_string(base->hash);
    }
  }
  if (init.protocol) {
    p.protocol = *init.protocol;
    // The protocol may be written with its colon, which is no part of the component.
    if (!p.protocol->empty() && p.protocol->back() == ':') p.protocol->pop_back();
  }
  if (init.username) p.username = init.username;
  if (init.password) p.password = init.password;
  if (init.hostname) p.hostname = init.hostname;
  if (init.port) p.port = init.port;
  if (init.pathname) {
    p.pathname = init.pathname;
    // A relative path replaces what follows the last slash of the base path: "c" against "/a/b"
    // gives "/a/c". The base part is escaped, the pattern's own part is not, so its groups keep
    // working.
    if (base && !base->pathname.empty() && base->pathname.front() == '/' && !is_absolute_pathname(*p.pathname)) {
      const std::string base_path = escape_pattern_string(base->pathname);
      p.pathname = base_path.substr(0, base_path.rfind('/') + 1) + *p.pathname;
    }
  }
  if (init.search) p.search = strip_prefix(*init.search, '?');
  if (init.hash) p.hash = strip_prefix(*init.hash, '#');
  // Whatever is still unset matches anything. After this loop all eight can be dereferenced.
  for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash}) {
    if (!*f) *f = "*";
  }
  // Url leaves a default port empty, so "443" under "https" has to become empty too or it would
  // not match. This applies when the protocol is a plain scheme name, not a pattern such as
  // "http{s}?".
  if (is_special_scheme(*p.protocol) && names_port(*p.port, default_port(*p.protocol))) p.port = "";

  Options plain;
  plain.ignore_case = ignore_case;
  UrlPattern pattern;
  // Compiles one component and stores it in its slot. The names follow the order of UrlComponent,
  // because the enumerator is the index into both arrays.
  const auto set = [&](UrlComponent which, const std::string& text, const Encoder& encode,
                       const Options& options) -> Status<> {
    auto compiled = compile_component(text, encode, options);
    if (!compiled) {
      static constexpr const char* names[] = {"protocol", "username", "password", "hostname",
                                              "port",     "pathname", "search",   "hash"};
      return err(std::string(names[static_cast<std::size_t>(which)]) + " '" + text + "': " + compiled.error());
    }
    pattern.components_[static_cast<std::size_t>(which)] = std::move(*compiled);
    return ok_unit;
  };
  const auto fail = [&](std::string error) { return err("invalid URL pattern: " + std::move(error)); };

  if (auto s = set(UrlComponent::Protocol, *p.protocol, canonicalize_protocol, plain); !s) return fail(s.error());
  // From here on the compiled protocol steers the choice of encoders and options for host and
  // path.
  const auto& protocol = *pattern.components_[static_cast<std::size_t>(UrlComponent::Protocol)];
  const bool special = protocol_matches_special_scheme(protocol);
  // Only a fixed protocol of another scheme makes the host opaque.
  const bool host_is_domain = special || protocol.shape != Compiled::Shape::Literal;

  if (auto s = set(UrlComponent::Username, *p.username, canonicalize_userinfo, plain); !s) return fail(s.error());
  if (auto s = set(UrlComponent::Password, *p.password, canonicalize_userinfo, plain); !s) return fail(s.error());

  Options hostname_options = plain;
  // A named group in a host stops at a dot, so ":sub.example.com" takes one label. No prefix is
  // set, so the dots stay fixed text.
  hostname_options.delimiter = ".";
  const std::string& host = *p.hostname;
  // The bracket may also be escaped or open a braced group. Such a host goes to the character
  // check for IPv6 instead of parse_host, which needs both brackets in one piece.
  const bool ipv6 = (!host.empty() && host[0] == '[') || host.rfind("{[", 0) == 0 || host.rfind("\\[", 0) == 0;
  const Encoder hostname_encoder =
      ipv6 ? Encoder(canonicalize_ipv6_hostname)
           : Encoder([host_is_domain](std::string_view v) { return canonicalize_hostname(v, host_is_domain); });
  if (auto s = set(UrlComponent::Hostname, host, hostname_encoder, hostname_options); !s) return fail(s.error());

  if (auto s = set(UrlComponent::Port, *p.port, canonicalize_port, plain); !s) return fail(s.error());

  Options pathname_options = plain;
  // Only paths of special schemes are divided into segments. Elsewhere the path is opaque, no
  // slash is drawn into a group, and a named group may run across slashes.
  if (special) {
    pathname_options.delimiter = "/";
    pathname_options.prefix = "/";
  }
  const Encoder path_encoder = special ? Encoder(canonicalize_pathname) : Encoder(canonicalize_opaque_pathname);
  if (auto s = set(UrlComponent::Pathname, *p.pathname, path_encoder, pathname_options); !s) return fail(s.error());
  if (auto s = set(UrlComponent::Search, *p.search, canonicalize_search, plain); !s) return fail(s.error());
  if (auto s = set(UrlComponent::Hash, *p.hash, canonicalize_hash, plain); !s) return fail(s.error());
  return pattern;
}

// Builds a Url to match against from separate components, read as plain text rather than pattern
// syntax. It applies the same canonical forms as the patterns, and href stays empty because
// nothing here assembles it.
Result<Url> url_of_components(const UrlPatternInit& init) {
  Url url;
  std::optional<Url> base;
  if (init.base_url) {
    auto parsed = parse_url(*init.base_url);
    if (!parsed) return err("invalid base URL '" + *init.base_url + "': " + parsed.error());
    base = std::move(*parsed);
    if (!init.protocol) url.protocol = base->protocol;
    // Unlike in compile, the base URL's credentials are inherited here, as long as nothing to
    // their left nor the port is given.
    if (!init.protocol && !init.hostname && !init.port && !init.username) url.username = base->username;
    if (!init.protocol && !init.hostname && !init.port && !init.username && !init.password) {
      url.password = base->password;
    }
    if (!init.protocol && !init.hostname) url.hostname = base->hostname;
    if (!init.protocol && !init.hostname && !init.port) url.port = base->port;
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) url.pathname = base->pathname;
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) url.search = base->search;
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      url.hash = base->hash;
    }
  }
  // Stores a canonical value or adds the component's name to the error, leaving the target
  // unchanged in that case.
  const auto take = [](std::string& into, const char* name, Result<std::string> value) -> Status<> {
    if (!value) return err(std::string(name) + ": " + value.error());
    into = std::move(*value);
    return ok_unit;
  };
  if (init.protocol) {
    std::string protocol = *init.protocol;
    if (!protocol.empty() && protocol.back() == ':') protocol.pop_back();
    if (auto s = take(url.protocol, "protocol", canonicalize_protocol(protocol)); !s) return err(s.error());
  }
  // This must follow the protocol step, since the inherited or given scheme decides how host and
  // path are read. An unknown, empty protocol is treated as special.
  const bool special = url.protocol.empty() || is_special_scheme(url.protocol);
  if (init.username) {
    if (auto s = take(url.username, "username", canonicalize_userinfo(*init.username)); !s) return err(s.error());
  }
  if (init.password) {
    if (auto s = take(url.password, "password", canonicalize_userinfo(*init.password)); !s) return err(s.error());
  }
  if (init.hostname) {
    if (auto s = take(url.hostname, "hostname", canonicalize_hostname(*init.hostname, special)); !s) {
      return err(s.error());
    }
  }
  if (init.port) {
    if (auto s = take(url.port, "port", canonicalize_port(*init.port)); !s) return err(s.error());
    // Dropped as in parse_url, so that a URL built from components compares equal to a parsed one.
    if (url.port == default_port(url.protocol)) url.port.clear();
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // The path is joined to the base's directory before it is canonicalised, so a ".." in it can
    // climb into the base path when the scheme is special.
    if (base && !base->pathname.empty() && base->pathname.front() == '/' && !pathname.starts_with('/')) {
      pathname = base->pathname.substr(0, base->pathname.rfind('/') + 1) + pathname;
    }
    auto canonical = special ? canonicalize_pathname(pathname) : canonicalize_opaque_pathname(pathname);
    if (auto s = take(url.pathname, "pathname", std::move(canonical)); !s) return err(s.error());
  }
  if (init.search) {
    if (auto s = take(url.search, "search", canonicalize_search(strip_prefix(*init.search, '?'))); !s) {
      return err(s.error());
    }
  }
  if (init.hash) {
    if (auto s = take(url.hash, "hash", canonicalize_hash(strip_prefix(*init.hash, '#'))); !s) return err(s.error());
  }
  return url;
}

namespace {
// The order must follow UrlComponent, because the same index selects the compiled component. The
// views point into url, so it has to outlive them.
std::array<std::string_view, url_component_count> components_of(const Url& url) {
  return {url.protocol, url.username, url.password, url.hostname, url.port, url.pathname, url.search, url.hash};
}
}  // namespace

const std::string& UrlPattern::component_text(UrlComponent component) const {
  return components_[static_cast<std::size_t>(component)]->text;
}

// Stops at the first component that does not match.
bool UrlPattern::matches(const Url& url) const {
  const auto values = components_of(url);
  for (std::size_t i = 0; i < url_component_count; ++i) {
    if (!component_matches(*components_[i], values[i])) return false;
  }
  return true;
}

std::optional<std::array<UrlComponentMatch, url_component_count>> UrlPattern::exec(const Url& url) const {
  const auto values = components_of(url);
  std::array<UrlComponentMatch, url_component_count> result;
  for (std::size_t i = 0; i < url_component_count; ++i) {
    const Compiled& c = *components_[i];
    std::match_results<std::string_view::const_iterator> m;
    // The regular expression is used whatever the shape, since the shapes record no captures. One
    // failing component gives an empty result for the whole URL.
    if (!std::regex_match(values[i].begin(), values[i].end(), m, c.regex)) return std::nullopt;
    result[i].input = std::string(values[i]);
    for (std::size_t g = 0; g < c.group_names.size(); ++g) {
      // Capture 0 is the whole value, so group g is found one place further on.
      const auto& sub = m[g + 1];
      // A group that took no part is still listed under its name, without a value, so callers can
      // tell it from a name the pattern does not have.
      const bool took_part = sub.matched && !(sub.length() == 0 && c.empty_is_absent[g]);
      result[i].groups[c.group_names[g]] = took_part ? std::optional<std::string>(sub.str()) : std::nullopt;
    }
  }
  return result;
}

}  // namespace till::support
