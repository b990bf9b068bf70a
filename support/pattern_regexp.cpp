/*
 * Reads the text from left to right with a recursive-descent parser that builds no tree: it
 * decides whether the text may pass and counts the atoms it comes to. check_pattern_regexp makes a
 * Checker and calls run, which enters disjunction; control goes on to alternative and term, and
 * through group_body back to disjunction for a nested group. The methods share the position at_
 * and the first problem found. Once a problem is set, more() turns false, so the loops end and the
 * calls unwind to run, which returns it.
 */
#include "support/pattern_regexp.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace till::support {
namespace {

constexpr unsigned kMaxRepeat = 1000;
// std::regex writes repeats out as copies and refuses an automaton past its own state limit: the
// group may come to at most this many atoms once every repeat is written out.
constexpr std::uint64_t kMaxWrittenOut = 10000;
// The checker itself recurses for each nested group, so this bounds its own stack too: 64 levels
// pass and a 65th is refused.
constexpr int kMaxNesting = 64;

// Both results stop at 10001, one past the limit. That still reads as too large to run and keeps
// later products far inside 64 bits.
std::uint64_t times(std::uint64_t a, std::uint64_t b) { return std::min(a * b, kMaxWrittenOut + 1); }
std::uint64_t plus(std::uint64_t a, std::uint64_t b) { return std::min(a + b, kMaxWrittenOut + 1); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_syntax_character(char c) {
  return std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos;
}
// Characters that must be escaped inside a class under the unicode-sets flag.
bool is_class_syntax_character(char c) { return std::string_view("()[]{}/-\\|").find(c) != std::string_view::npos; }
bool is_class_reserved_punctuator(char c) { return std::string_view("&-!#%,:;<=>@`~").find(c) != std::string_view::npos; }
bool is_class_reserved_double(char c) { return std::string_view("&!#$%*+,.:;<=>?@^`~").find(c) != std::string_view::npos; }

// One Checker serves one run, since at_ and problem_ carry over. It holds a view, so the text must
// outlive it.
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  Status<> run() {
    const std::uint64_t written_out = disjunction(0);
    // Without a problem, disjunction stops before the end only at a ')' that no open group claims.
    if (!problem_ && at_ < text_.size()) fail(text_[at_] == ')' ? "an unmatched ')'" : "an unexpected character");
    if (!problem_ && written_out > kMaxWrittenOut) {
      // The size belongs to the whole text, not to the place where reading ended, so the message
      // gives position 0.
      at_ = 0;
      fail("repeats that come to more than " + std::to_string(kMaxWrittenOut) + " atoms once written out");
    }
    if (problem_) return err(*problem_);
    return ok_unit;
  }

 private:
  bool more() const { return !problem_ && at_ < text_.size(); }
  // Past the end this gives a null character, so callers can look ahead without checking the
  // length first.
  char peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  bool starts_with(std::string_view s) const { return text_.substr(at_).starts_with(s); }
  void fail(std::string what) {
    // Later calls change nothing, so the reason and position stay those of the first problem.
    if (!problem_) problem_ = what + " at position " + std::to_string(at_);
  }

  // Each part returns how many atoms it comes to once its repeats are written out.
  std::uint64_t disjunction(int depth) {
    if (depth > kMaxNesting) {
      fail("groups nested deeper than " + std::to_string(kMaxNesting));
      return 0;
    }
    std::uint64_t size = alternative(depth);
    while (more() && peek() == '|') {
      ++at_;
      // The automaton holds all the branches, so their sizes add: "ab|c" comes to 2 + 1 = 3.
      size = plus(size, alternative(depth));
    }
    return size;
  }

  std::uint64_t alternative(int depth) {
    std::uint64_t size = 0;
    while (more() && peek() != '|' && peek() != ')') size = plus(size, term(depth));
    return size;
  }

  std::uint64_t term(int depth) {
    const char c = peek();
    if (c == '^' || c == '$') {
      ++at_;
      // An anchor consumes no character, so a repeat after it is refused, though it still counts
      // as one atom.
      no_quantifier();
      return 1;
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      at_ += 2;
      no_quantifier();
      return 1;
    }
    if (c == '(') {
      if (starts_with("(?=") || starts_with("(?!")) {
        at_ += 3;
        const std::uint64_t size = group_body(depth);
        no_quantifier();
        return size;
      }
      // "(?<" also begins both lookbehind forms, so these are tested first to get their own
      // reason.
      if (starts_with("(?<=") || starts_with("(?<!")) return fail("lookbehind is not supported"), 0;
      if (starts_with("(?<")) return fail("named groups are not supported"), 0;
      if (!starts_with("(?:")) return fail("only non-capturing groups '(?:' and lookaheads may stand here"), 0;
      at_ += 3;
      const std::uint64_t size = group_body(depth);
      return times(size, quantifier());
    }
    atom();
    // A single atom has size 1, so the number of copies is the whole size: "a{3}" gives 3.
    return problem_ ? 0 : quantifier();
  }

  std::uint64_t group_body(int depth) {
    const std::uint64_t size = disjunction(depth + 1);
    if (problem_) return 0;
    if (peek() != ')') return fail("an unclosed group"), 0;
    ++at_;
    // The group adds one to its content, so an empty one is not free when repeated.
    // "(?:a{100}){100}" gives (100 + 1) * 100 = 10100 and is refused; "(?:a{99}){100}" gives
    // exactly 10000 and passes.
    return plus(size, 1);
  }

  void no_quantifier() {
    // A '{' that opens no count is left for the next term, where atom refuses it.
    if (more() && (peek() == '*' || peek() == '+' || peek() == '?' || (peek() == '{' && is_quantifier_brace()))) {
      fail("nothing to repeat");
    }
  }

  bool is_quantifier_brace() const {
    std::size_t i = at_ + 1;
    if (i >= text_.size() || !is_digit(text_[i])) return false;
    while (i < text_.size() && (is_digit(text_[i]) || text_[i] == ',')) ++i;
    return i < text_.size() && text_[i] == '}';
  }

  std::optional<unsigned> repeat_count() {
    const std::size_t start = at_;
    unsigned value = 0;
    while (at_ < text_.size() && is_digit(text_[at_])) {
      value = value * 10 + static_cast<unsigned>(text_[at_] - '0');
      ++at_;
      // Tested after each digit, so value gets no higher than 1000 * 10 + 9 = 10009 and a long run
      // of digits cannot overflow it.
      if (value > kMaxRepeat) {
        fail("a repeat count above " + std::to_string(kMaxRepeat) + " is not supported");
        return std::nullopt;
      }
    }
    if (at_ == start) return std::nullopt;
    return value;
  }

  // The quantifier after an atom, if any; gives how many copies of the atom it writes out.
  std::uint64_t quantifier() {
    if (!more()) return 1;
    const char c = peek();
    std::uint64_t copies = 1;
    if (c == '*' || c == '?') {
      ++at_;
    } else if (c == '+') {
      ++at_;
      copies = 2;
    } else if (c == '{') {
      ++at_;
      const auto low = repeat_count();
      if (problem_) return 0;
      if (!low) return fail("a lone '{'"), 0;
      std::optional<unsigned> high = low;
      if (peek() == ',') {
        ++at_;
        // "{3,}" leaves high empty, meaning no upper bound. For "{3,x}" repeat_count gives nothing
        // either, and the test for '}' below refuses it.
        high = peek() == '}' ? std::nullopt : repeat_count();
        if (problem_) return 0;
        if (peek() != '}') return fail("a malformed repeat count"), 0;
        if (high && *high < *low) return fail("repeat counts out of order"), 0;
      }
      if (peek() != '}') return fail("a malformed repeat count"), 0;
      ++at_;
      // "{2,5}" counts 5 copies and "{3,}" counts 4, one more than its minimum. "{0}" still counts
      // 1, so a product never drops to zero.
      copies = std::max<std::uint64_t>(high ? *high : *low + 1, 1);
    } else {
      return 1;
    }
    if (peek() == '?') ++at_;
    if (more() && (peek() == '*' || peek() == '+' || peek() == '?' || peek() == '{')) fail("nothing to repeat");
    return copies;
  }

  void atom() {
    const char c = peek();
    if (c == '.') {
      ++at_;
    } else if (c == '\\') {
      ++at_;
      atom_escape();
    } else if (c == '[') {
      character_class();
    } else if (c == '*' || c == '+' || c == '?') {
      fail("nothing to repeat");
    } else if (is_syntax_character(c)) {
      fail(std::string("a lone '") + c + "'");
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      fail("characters outside ASCII are not supported");
    } else {
      ++at_;
    }
  }

  void atom_escape() {
    const char c = peek();
    if (c >= '1' && c <= '9') return fail("back-references are not supported");
    if (c == 'k') return fail("named back-references are not supported");
    if (std::string_view("dDsSwW").find(c) != std::string_view::npos && c != '\0') {
      ++at_;
      return;
    }
    character_escape(false);
  }

  // What may follow a backslash and stands for one character.
  void character_escape(bool in_class) {
    // at_ stands just after the backslash. Some escapes hold only in a class: "[\-]" passes, but
    // "\-" outside one is refused.
    const char c = peek();
    if (c == 'p' || c == 'P') return fail("property escapes are not supported");
    if (c != '\0' && std::string_view("fnrtv").find(c) != std::string_view::npos) {
      ++at_;
    } else if (c == 'c' && is_letter(peek(1))) {
      fail("control escapes '\\c' are not supported");
    } else if (c == '0' && !is_digit(peek(1))) {
      // With a digit after it, as in "\01", the zero is refused as an invalid escape.
      ++at_;
    } else if (c == 'x' && is_hex(peek(1)) && is_hex(peek(2))) {
      ascii_code(2);
    } else if (c == 'u' && peek(1) == '{') {
      fail("characters outside ASCII are not supported");
    } else if (c == 'u' && is_hex(peek(1)) && is_hex(peek(2)) && is_hex(peek(3)) && is_hex(peek(4))) {
      ascii_code(4);
    } else if (c != '\0' && (is_syntax_character(c) || c == '/')) {
      ++at_;
    } else if (in_class && (c == 'b' || is_class_reserved_punctuator(c))) {
      ++at_;
    } else {
      fail("an invalid escape");
    }
  }

  void ascii_code(std::size_t digits) {
    unsigned value = 0;
    // at_ is still on the 'x' or 'u', so the digits start one further on. "\x41" gives 4 * 16 + 1
    // = 65 and moves at_ by 3.
    for (std::size_t i = 1; i <= digits; ++i) {
      const char d = peek(i);
      value = value * 16 + static_cast<unsigned>(is_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
    }
    if (value >= 0x80) return fail("characters outside ASCII are not supported");
    at_ += 1 + digits;
  }

  // One member of a class: a character (its code, for ranges) or a class escape (no code).
  std::optional<int> class_operand() {
    const char c = peek();
    if (c == '\\') {
      ++at_;
      const char e = peek();
      if (e == 'q') {
        fail("set notation in a character class is not supported");
        return std::nullopt;
      }
      if (e != '\0' && std::string_view("dDsSwW").find(e) != std::string_view::npos) {
        ++at_;
        // An empty result also follows a failure, so callers must look at problem_ before they
        // take it for a class escape.
        return std::nullopt;
      }
      const std::size_t start = at_;
      character_escape(true);
      if (problem_) return std::nullopt;
      return escaped_code(text_.substr(start, at_ - start));
    }
    if (c == '[') {
      fail("set notation in a character class is not supported");
      return std::nullopt;
    }
    if (is_class_syntax_character(c)) {
      fail(std::string("an unescaped '") + c + "' in a character class");
      return std::nullopt;
    }
    // Only the doubled form is refused: "[a&]" passes and "[a&&b]" does not.
    if (is_class_reserved_double(c) && peek(1) == c) {
      fail(c == '&' ? "set notation in a character class is not supported"
                    : std::string("a doubled '") + c + "' in a character class");
      return std::nullopt;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      fail("characters outside ASCII are not supported");
      return std::nullopt;
    }
    ++at_;
    return static_cast<unsigned char>(c);
  }

  // Takes an escape without its backslash that character_escape has already accepted. "x5A" gives
  // 5 * 16 + 10 = 90, so ranges can compare it with a plain character.
  static int escaped_code(std::string_view escape) {
    const auto hex = [](std::string_view digits) {
      int value = 0;
      for (char d : digits) value = value * 16 + (is_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
      return value;
    };
    switch (escape[0]) {
      case 'f': return '\f';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case 'v': return '\v';
      case 'b': return '\b';
      case '0': return 0;
      case 'x': case 'u': return hex(escape.substr(1));
      default: return static_cast<unsigned char>(escape[0]);
    }
  }

  void character_class() {
    ++at_;
    if (peek() == '^') ++at_;
    while (more() && peek() != ']') {
      if (starts_with("--")) return fail("set notation in a character class is not supported");
      const auto low = class_operand();
      if (problem_) return;
      // A second '-' means no range: "a--b" goes round the loop again and is refused there as set
      // notation.
      if (peek() == '-' && peek(1) != '-') {
        ++at_;
        const auto high = class_operand();
        if (problem_) return;
        if (!low || !high) return fail("a range with a class escape");
        // Equal ends are fine, so "[a-a]" passes; "[z-a]" has 97 below 122 and is refused.
        if (*high < *low) return fail("a range out of order");
      }
    }
    if (problem_) return;
    if (peek() != ']') return fail("an unclosed character class");
    ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::optional<std::string> problem_;
};

}  // namespace

Status<> check_pattern_regexp(std::string_view text) { return Checker(text).run(); }

}  // namespace till::support
