// Unix-shell-style wildcards for labels: "*" any run of characters, "?" one character,
// "[abc]", "[a-z]" and "[!a-z]" one character of (or not of) a class. Compiled once; a label
// matches only as a whole, case-sensitively.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace till::support {

class Wildcard {
 public:
  static Result<Wildcard> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  struct Range {
    unsigned char first, last;
  };
  struct Element {
    enum class Kind { Literal, AnyOne, AnyRun, Class };
    Kind kind = Kind::Literal;
    std::string literal;        // Literal: a run of plain characters
    std::vector<Range> ranges;  // Class
    bool negated = false;       // Class
  };

  bool matches_one(const Element& element, unsigned char c) const;

  std::string text_;
  bool plain_ = true;  // no wildcard characters: the label must equal the text
  std::vector<Element> elements_;
};

}  // namespace till::support
