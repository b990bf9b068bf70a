// Runs the URL Standard's shared test data (tests/support/data/urltestdata.json) against
// parse_url: every entry whose input is an absolute address, or whose base takes no part in
// reading it.
#include <gtest/gtest.h>

#include <iostream>

#include "support/url.h"
#include "tests/support/test_data.h"

namespace till::support {
namespace {

using Json = nlohmann::json;

// The scheme that the input starts with, lower-cased, or nothing for a relative reference.
std::optional<std::string> scheme_of(std::string_view input, std::string_view& rest) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  const std::string text = without_tabs_and_newlines(input);
  std::string scheme;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isalpha(static_cast<unsigned char>(c)) || (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) ||
                                                                  c == '+' || c == '-' || c == '.'))) {
      scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (c != ':' || scheme.empty()) return std::nullopt;
    const auto at = input.find(':');
    rest = input.substr(at + 1);
    return scheme;
  }
  return std::nullopt;
}

// Whether the base takes part in reading the input: a relative reference, or an address of the
// base's own special scheme without the two slashes that start an authority.
bool base_takes_part(const std::string& input, const std::string& base) {
  std::string_view rest;
  const auto scheme = scheme_of(input, rest);
  if (!scheme) return true;
  const auto parsed_base = parse_url(base);
  if (!parsed_base) return true;
  if (!is_special_scheme(*scheme) || parsed_base->protocol != *scheme) return false;
  const std::string after = without_tabs_and_newlines(rest);
  const auto slash = [&](std::size_t i) {
    return i < after.size() && (after[i] == '/' || (*scheme == "file" && after[i] == '\\'));
  };
  return !(slash(0) && slash(1));
}

TEST(UrlStandard, EveryExpressibleEntryParsesAsTheStandardSays) {
  const Json entries = test_data::load(TILL_URL_TEST_DATA);
  ASSERT_GT(entries.size(), 800u);
  std::size_t run = 0, relative = 0;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Json& entry = entries[index];
    if (!entry.is_object()) continue;  // a comment
    const std::string input = entry["input"];
    const std::string label = "entry " + std::to_string(index) + ": " + entry.dump();
    if (entry["base"].is_string() && base_takes_part(input, entry["base"])) {
      ++relative;
      continue;
    }
    ++run;
    const auto url = parse_url(input);
    if (entry.value("failure", false)) {
      EXPECT_FALSE(url.ok()) << label << "\nparsed as " << (url.ok() ? url->href : "");
      continue;
    }
    if (!url.ok()) {
      ADD_FAILURE() << label << "\n" << url.error();
      continue;
    }
    const std::string host = url->hostname + (url->port.empty() ? "" : ":" + url->port);
    const std::pair<std::string, std::string> fields[] = {
        {"href", url->href},
        {"protocol", url->protocol + ":"},
        {"username", url->username},
        {"password", url->password},
        {"host", host},
        {"hostname", url->hostname},
        {"port", url->port},
        {"pathname", url->pathname},
        {"search", url->search.empty() ? "" : "?" + url->search},
        {"hash", url->hash.empty() ? "" : "#" + url->hash},
    };
    for (const auto& [name, value] : fields) {
      EXPECT_EQ(value, entry[name].get<std::string>()) << name << " of " << label;
    }
  }
  std::cout << "ran " << run << " entries; skipped " << relative << " relative to their base\n";
}

}  // namespace
}  // namespace till::support
