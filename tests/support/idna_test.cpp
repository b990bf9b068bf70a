// International host names, as the URL Standard reads them (UTS #46 with CheckHyphens,
// UseSTD3ASCIIRules, Transitional_Processing and VerifyDnsLength off, CheckBidi and CheckJoiners
// on), through the host parser of parse_url.
#include <gtest/gtest.h>

#include <iostream>

#include "support/idna.h"
#include "support/url.h"
#include "tests/support/test_data.h"

namespace till::support {
namespace {

using Json = nlohmann::json;

// The host that "https://" + input + "/x" gets, or nothing when the address is refused. Host
// ending characters are percent-encoded first, so that the host parser sees them.
std::optional<std::string> host_of(std::string_view input) {
  std::string text = "https://";
  for (char c : input) {
    if (c == ':' || c == '/' || c == '?' || c == '#' || c == '\\') {
      static constexpr char hex[] = "0123456789ABCDEF";
      text += '%';
      text += hex[static_cast<unsigned char>(c) >> 4];
      text += hex[c & 0xF];
    } else {
      text += c;
    }
  }
  const auto url = parse_url(text + "/x");
  if (!url) return std::nullopt;
  return url->hostname;
}

void run_data(const char* path, std::size_t& run) {
  const Json entries = test_data::load(path);
  for (const Json& entry : entries) {
    if (!entry.is_object() || entry["input"] == "") continue;
    ++run;
    const std::string input = entry["input"];
    const auto host = host_of(input);
    const std::string label = entry.dump();
    if (entry["output"].is_null()) {
      EXPECT_FALSE(host.has_value()) << label << "\ngave " << host.value_or("");
    } else if (!host) {
      ADD_FAILURE() << label << "\nrefused";
    } else {
      EXPECT_EQ(*host, entry["output"].get<std::string>()) << label;
    }
  }
}

TEST(Idna, TheSharedTestDataAsTheUrlStandardReadsIt) {
  std::size_t run = 0;
  run_data(TILL_TOASCII_TEST_DATA, run);
  run_data(TILL_IDNA_TEST_DATA, run);
  std::cout << "ran " << run << " entries\n";
}

TEST(Idna, NeitherStricterNorLooserThanUrls) {
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += "\xC3\xA9";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      // Hyphens anywhere, long labels and names, and symbols beside deviation characters.
      {"\xC3\xAF-", "xn----mga"},
      {"\xC3\xA9--.m", "xn-----9ia.m"},
      {"7.cce\xF0\x9F\x92\xA9\xC3\x9F", "7.xn--cce-7ka34805d"},
      // Right-to-left text next to left-to-right text, whichever processing would be tried.
      {"\xDB\x94" "f", std::nullopt},
      // An A-label must decode to the name it would be made from, and to one outside ASCII.
      {"xn--caf-dmaf-dma.ca.com", std::nullopt},
      {"xn--abc-", std::nullopt},
      // A joiner outside the context it is allowed in.
      {"a\xE2\x80\x8D" "b", std::nullopt},
  };
  for (const auto& [input, output] : cases) {
    auto ascii = domain_to_ascii(input);
    if (!output) {
      EXPECT_FALSE(ascii.ok()) << input << " gave " << *ascii;
      continue;
    }
    ASSERT_TRUE(ascii.ok()) << input << ": " << ascii.error();
    EXPECT_EQ(*ascii, *output);
  }
  // Labels over 63 and names over 255 characters are no error here.
  auto four_long = domain_to_ascii(seventy + "." + seventy + "." + seventy + "." + seventy);
  ASSERT_TRUE(four_long.ok()) << four_long.error();
  EXPECT_GT(four_long->size(), 255u);
}

}  // namespace
}  // namespace till::support
