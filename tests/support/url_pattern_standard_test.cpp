// Runs the URL Pattern Standard's shared test data (tests/support/data) against UrlPattern:
// every entry whose pattern and input this interface can express.
#include <gtest/gtest.h>

#include <iostream>

#include "support/url_pattern.h"
#include "tests/support/test_data.h"

namespace till::support {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::pair<const char*, UrlComponent>, url_component_count> kComponents{{
    {"protocol", UrlComponent::Protocol},
    {"username", UrlComponent::Username},
    {"password", UrlComponent::Password},
    {"hostname", UrlComponent::Hostname},
    {"port", UrlComponent::Port},
    {"pathname", UrlComponent::Pathname},
    {"search", UrlComponent::Search},
    {"hash", UrlComponent::Hash},
}};

std::optional<UrlPatternInit> init_of(const Json& dictionary) {
  UrlPatternInit init;
  for (const auto& [key, value] : dictionary.items()) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value;
    if (key == "protocol") init.protocol = text;
    else if (key == "username") init.username = text;
    else if (key == "password") init.password = text;
    else if (key == "hostname") init.hostname = text;
    else if (key == "port") init.port = text;
    else if (key == "pathname") init.pathname = text;
    else if (key == "search") init.search = text;
    else if (key == "hash") init.hash = text;
    else if (key == "baseURL") init.base_url = text;
    else return std::nullopt;
  }
  return init;
}

// The pattern an entry builds, or nothing when the entry's form has no counterpart here (a
// dictionary together with a separate base URL).
std::optional<Result<UrlPattern>> pattern_of(const Json& arguments) {
  bool ignore_case = false;
  std::optional<std::string> base;
  // (input, base URL, options) or (input, options): a base URL stands only second.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i].is_object()) {
      ignore_case = arguments[i].value("ignoreCase", false);
    } else if (arguments[i].is_string() && i == 1) {
      base = arguments[i].get<std::string>();
    } else if (!arguments[i].is_string()) {
      return std::nullopt;
    }
  }
  if (arguments.empty()) return UrlPattern::compile(UrlPatternInit{}, ignore_case);
  if (arguments[0].is_string()) return UrlPattern::parse(arguments[0].get<std::string>(), base, ignore_case);
  if (!arguments[0].is_object() || base) return std::nullopt;
  auto init = init_of(arguments[0]);
  if (!init) return std::nullopt;
  return UrlPattern::compile(*init, ignore_case);
}

// The component texts a compiled pattern must show, filled in the way the data's own runner
// fills in the components that an entry leaves out.
std::string expected_component(const Json& entry, const std::string& component) {
  const Json& expected = entry.value("expected_obj", Json::object());
  if (expected.contains(component)) return expected[component];
  const Json empty = entry.value("exactly_empty_components", Json::array());
  if (std::find(empty.begin(), empty.end(), component) != empty.end()) return "";
  const Json& arguments = entry["pattern"];
  const Json first = arguments.empty() ? Json::object() : arguments[0];
  if (first.is_object() && first.contains(component) && !first[component].get<std::string>().empty()) {
    return first[component];
  }
  static const std::map<std::string, std::vector<std::string>> earlier = {
      {"protocol", {}},
      {"username", {}},
      {"password", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  if (first.is_object()) {
    for (const auto& c : earlier.at(component)) {
      if (first.contains(c)) return "*";
    }
  }
  std::optional<std::string> base;
  if (first.is_object() && first.contains("baseURL")) base = first["baseURL"];
  if (arguments.size() > 1 && arguments[1].is_string()) base = arguments[1];
  if (base && component != "username" && component != "password") {
    const auto url = parse_url(*base);
    if (url.ok()) {
      for (const auto& [name, which] : kComponents) {
        if (name == component) {
          const std::array<std::string, url_component_count> values = {
              url->protocol, url->username, url->password, url->hostname,
              url->port,     url->pathname, url->search,   url->hash};
          return values[static_cast<std::size_t>(which)];
        }
      }
    }
  }
  return "*";
}

// The address an entry's input stands for, or nothing when the input has no counterpart here (an
// address relative to a separate base URL). An input that the standard cannot read (an address
// that does not parse, a component that cannot be canonicalised) matches no pattern: an error.
std::optional<Result<Url>> address_of(const Json& inputs) {
  if (inputs.size() != 1) return std::nullopt;
  if (inputs[0].is_string()) return parse_url(inputs[0].get<std::string>());
  const auto init = inputs[0].is_object() ? init_of(inputs[0]) : std::nullopt;
  if (!init) return std::nullopt;
  return url_of_components(*init);
}

// What the driver leaves out, and why.
struct Skipped {
  std::size_t separate_base = 0;  // a dictionary with a separate base URL: refused by the standard,
                                  // and no form of this interface
  std::size_t set_notation = 0;   // set notation in classes, which std::regex reads differently
  std::size_t relative_input = 0; // an input address relative to a separate base URL
};

TEST(UrlPatternStandard, EveryExpressibleEntryCompilesAndMatchesAsTheStandardSays) {
  const Json entries = test_data::load(TILL_URLPATTERN_TEST_DATA);
  ASSERT_GT(entries.size(), 300u);
  std::size_t constructed = 0, matched = 0;
  Skipped skipped;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Json& entry = entries[index];
    const std::string label = "entry " + std::to_string(index) + ": " + entry.dump();
    auto pattern = pattern_of(entry["pattern"]);
    if (!pattern) {
      ++skipped.separate_base;
      continue;
    }
    ++constructed;
    if (entry.value("expected_obj", Json()) == "error") {
      EXPECT_FALSE(pattern->ok()) << label;
      continue;
    }
    if (!pattern->ok() && pattern->error().find("set notation in a character class is not supported") != std::string::npos) {
      ++skipped.set_notation;
      continue;
    }
    if (!pattern->ok()) {
      ADD_FAILURE() << label << "\n" << pattern->error();
      continue;
    }
    const UrlPattern& compiled = pattern->value();
    for (const auto& [name, which] : kComponents) {
      EXPECT_EQ(compiled.component_text(which), expected_component(entry, name)) << name << " of " << label;
    }

    if (!entry.contains("expected_match")) continue;
    const auto address = address_of(entry.value("inputs", Json::array()));
    if (!address) {
      ++skipped.relative_input;
      continue;
    }
    ++matched;
    const Json& expected = entry["expected_match"];
    const bool matches = address->ok() && compiled.matches(**address);
    EXPECT_EQ(matches, !expected.is_null()) << label;
    if (!matches || !expected.is_object()) continue;
    const auto result = compiled.exec(**address);
    if (!result) {
      ADD_FAILURE() << "exec disagrees with matches on " << label;
      continue;
    }
    for (const auto& [name, which] : kComponents) {
      const UrlComponentMatch& got = (*result)[static_cast<std::size_t>(which)];
      Json want = expected.value(name, Json());
      if (want.is_null()) {
        want = {{"input", ""}, {"groups", Json::object()}};
        const Json empty = entry.value("exactly_empty_components", Json::array());
        if (std::find(empty.begin(), empty.end(), name) == empty.end()) want["groups"]["0"] = "";
      }
      EXPECT_EQ(got.input, want["input"].get<std::string>()) << name << " input of " << label;
      Json groups = Json::object();
      for (const auto& [group, value] : got.groups) groups[group] = value ? Json(*value) : Json();
      EXPECT_EQ(groups, want["groups"]) << name << " groups of " << label;
    }
  }
  std::cout << "checked " << constructed << " constructions and " << matched << " matches; skipped "
            << skipped.separate_base << " with a separate base URL beside a dictionary, " << skipped.set_notation
            << " with set notation, " << skipped.relative_input << " inputs relative to a separate base URL\n";
}

}  // namespace
}  // namespace till::support
