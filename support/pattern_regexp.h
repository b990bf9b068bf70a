// The check that a URL pattern's regular-expression group passes before it reaches std::regex.
#pragma once
#include <string_view>

#include "support/result.h"

namespace till::support {

// Checks `text`, the inside of a "(…)" group, against the rules of script regular expressions
// with the unicode-sets flag, which URL patterns are written in. Refused with a reason: text those
// rules refuse, and text they accept but std::regex would read differently or cannot read safely
// (set notation and nested classes, property escapes, control escapes, back-references,
// lookbehind, named groups, characters outside ASCII, repeat counts above 1000, and repeats that
// come to more than 10000 atoms once written out, nested ones multiplied).
Status<> check_pattern_regexp(std::string_view text);

}  // namespace till::support
