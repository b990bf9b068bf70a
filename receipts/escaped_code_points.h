// The code points that the printing error's debug text writes as \u{…} escapes: those that are not
// printable (controls, format characters, surrogates, private use, unassigned, separators other
// than the plain space) and the combining marks past U+02FF. The table is generated at build time.
#pragma once
#include <span>

namespace till::receipts {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, not overlapping.
extern const std::span<const CodePointRange> escaped_code_point_ranges;

bool escaped_in_debug_text(char32_t c);

}  // namespace till::receipts
