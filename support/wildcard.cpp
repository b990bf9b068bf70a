/*
 * Turns a label pattern into a list of elements once, then walks that list against each label.
 * Compiling gathers neighbouring plain characters into one literal and reports a malformed class
 * as an error. Matching compares whole texts when the pattern held no wildcard, and otherwise
 * moves through elements and label together, returning to the last star on a mismatch. All of it
 * works on bytes, so "?" takes one byte of a multi-byte UTF-8 character.
 */
#include "support/wildcard.h"

namespace till::support {

Result<Wildcard> Wildcard::compile(std::string_view pattern) {
  Wildcard w;
  w.text_ = std::string(pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      w.plain_ = false;
      // A run of stars means the same as one.
      if (w.elements_.empty() || w.elements_.back().kind != Element::Kind::AnyRun) {
        w.elements_.push_back({Element::Kind::AnyRun, {}, {}, false});
      }
    } else if (c == '?') {
      w.plain_ = false;
      w.elements_.push_back({Element::Kind::AnyOne, {}, {}, false});
    } else if (c == '[') {
      w.plain_ = false;
      Element element{Element::Kind::Class, {}, {}, false};
      std::size_t j = i + 1;
      if (j < pattern.size() && pattern[j] == '!') {
        element.negated = true;
        ++j;
      }
      // A ']' right after the opening (or after '!') is a member, not the end.
      bool first = true;
      while (j < pattern.size() && (pattern[j] != ']' || first)) {
        first = false;
        auto low = static_cast<unsigned char>(pattern[j]);
        // A '-' makes a range only when a member follows it: "[a-z]" is one range, while "[a-]"
        // holds 'a' and '-' as two single members.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          auto high = static_cast<unsigned char>(pattern[j + 2]);
          if (high < low) {
            return err("invalid range '" + std::string(pattern.substr(j, 3)) + "' in label pattern '" +
                       std::string(pattern) + "'");
          }
          element.ranges.push_back({low, high});
          j += 3;
        } else {
          element.ranges.push_back({low, low});
          ++j;
        }
      }
      if (j >= pattern.size()) {
        return err("unclosed '[' at position " + std::to_string(i) + " in label pattern '" + std::string(pattern) +
                   "'");
      }
      w.elements_.push_back(std::move(element));
      // `j` stands on the closing ']', and the loop's own step moves past it.
      i = j;
    } else {
      if (w.elements_.empty() || w.elements_.back().kind != Element::Kind::Literal) {
        w.elements_.push_back({Element::Kind::Literal, {}, {}, false});
      }
      w.elements_.back().literal += c;
    }
  }
  return w;
}

bool Wildcard::matches_one(const Element& element, unsigned char c) const {
  switch (element.kind) {
    case Element::Kind::AnyOne:
      return true;
    case Element::Kind::Class: {
      bool in = false;
      for (const auto& r : element.ranges) in = in || (c >= r.first && c <= r.last);
      return in != element.negated;
    }
    // matches() handles these two kinds itself, since they can span any number of bytes.
    case Element::Kind::Literal:
    case Element::Kind::AnyRun:
      break;
  }
  return false;
}

bool Wildcard::matches(std::string_view label) const {
  if (plain_) return label == text_;
  // Greedy matching with one backtrack point (the last star): linear in practice, never
  // exponential.
  std::size_t e = 0, pos = 0;
  std::size_t star_element = std::string_view::npos, star_pos = 0;
  while (pos < label.size() || e < elements_.size()) {
    if (e < elements_.size()) {
      const Element& element = elements_[e];
      if (element.kind == Element::Kind::AnyRun) {
        star_element = e++;
        star_pos = pos;
        continue;
      }
      if (element.kind == Element::Kind::Literal) {
        // substr() stops at the label's end, so a literal longer than the rest compares unequal.
        if (label.substr(pos, element.literal.size()) == element.literal) {
          pos += element.literal.size();
          ++e;
          continue;
        }
      } else if (pos < label.size() && matches_one(element, static_cast<unsigned char>(label[pos]))) {
        ++pos;
        ++e;
        continue;
      }
    }
    // Reached on a mismatch, or when label is left over after the last element. The last star then
    // takes one more byte and the elements behind it are tried again: for "a*bc" on "abbc", "bc"
    // fails at position 1 and matches at 2. Without a star, or once it has taken the whole rest,
    // there is no match.
    if (star_element == std::string_view::npos || star_pos >= label.size()) return false;
    e = star_element + 1;
    pos = ++star_pos;
  }
  return true;
}

}  // namespace till::support
