/*
 * Runs one table of texts through parse_decimal for a signed 32-bit and an unsigned 64-bit type.
 * Blanks, prefixes, exponents and fractions make the whole text no number, instead of ending it
 * early.
 */
#include "support/decimal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace till::support {
namespace {

TEST(Decimal, TheWholeTextIsTheNumber) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> as_signed;
    std::optional<std::uint64_t> as_unsigned;
  };
  // A sign is accepted for the signed type only: "-0" is 0 there and nothing for the unsigned one.
  // Values past either end give nothing rather than wrapping, so 2147483648 fails as signed but is
  // read as unsigned.
  const std::vector<Case> cases = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"+3", 3, std::nullopt},
      {"-3", -3, std::nullopt},
      {"-0", 0, std::nullopt},
      {"2147483647", 2147483647, 2147483647u},
      {"-2147483648", INT32_MIN, std::nullopt},
      {"2147483648", std::nullopt, 2147483648u},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+-3", std::nullopt, std::nullopt},
      {"--3", std::nullopt, std::nullopt},
      {" 3", std::nullopt, std::nullopt},
      {"3 ", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"2.0", std::nullopt, std::nullopt},
      {"\xd9\xa3", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_decimal<std::int32_t>(c.text), c.as_signed) << c.text;
    EXPECT_EQ(parse_decimal<std::uint64_t>(c.text), c.as_unsigned) << c.text;
  }
}

}  // namespace
}  // namespace till::support
