/*
 * Compares the table behind escaped_in_debug_text with ICU's categories and properties for every
 * code point, then checks that its ranges are ordered with gaps between them and that nothing past
 * U+10FFFF matches. An ICU with different Unicode data can make the comparison fail although the
 * table did not change.
 */
#include "receipts/escaped_code_points.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace {

using till::receipts::escaped_in_debug_text;

// What ICU says directly, for every code point.
bool escaped_by_icu(UChar32 c) {
  switch (static_cast<UCharCategory>(u_charType(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != U' ';
    default:
      // Other characters are escaped only if they extend the one before them, such as the
      // combining accent U+0301.
      return c > 0x2FF && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
  }
}

TEST(EscapedCodePoints, TheTableAgreesWithIcuOnEveryCodePoint) {
  int disagreements = 0;
  // Stops after ten disagreements to keep the log readable.
  for (UChar32 c = 0; c <= 0x10FFFF && disagreements < 10; ++c) {
    if (escaped_in_debug_text(static_cast<char32_t>(c)) != escaped_by_icu(c)) {
      ++disagreements;
      ADD_FAILURE() << "U+" << std::hex << c << ": table says " << escaped_in_debug_text(static_cast<char32_t>(c));
    }
  }
}

TEST(EscapedCodePoints, TheRangesAreSortedAndApart) {
  const auto& ranges = till::receipts::escaped_code_point_ranges;
  ASSERT_FALSE(ranges.empty());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_LE(ranges[i].first, ranges[i].last);
    // Touching ranges would have been one.
    if (i > 0) {
      // After a range ending at 7 the next must start at 9 or later.
      EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1);
    }
  }
  EXPECT_LE(ranges.back().last, U'\U0010FFFF');
}

TEST(EscapedCodePoints, BeyondTheLastCodePointNothingIsInTheTable) {
  EXPECT_FALSE(escaped_in_debug_text(0x110000));
}

}  // namespace
