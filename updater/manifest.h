// The vendor's update manifest: decoding and the choice of the package for this platform.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"
#include "support/semver.h"

namespace till::updater {

struct ReleasePlatform {
  std::string url;  // absolute, in its canonical form
  std::string signature;
  friend bool operator==(const ReleasePlatform&, const ReleasePlatform&) = default;
};

struct RemoteRelease {
  semver::Version version;  // leading "v"s removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as given
  // Flat form: one package for every platform. Platform form: platform key -> package.
  std::variant<ReleasePlatform, std::map<std::string, ReleasePlatform>> packages;
};

// Decodes a manifest: an object, or an array of the six values version, notes, pub_date,
// platforms, url, signature. Error texts follow the JSON reader's forms ("missing field
// `version`", "invalid type: …, expected …").
Result<RemoteRelease> parse_release(const nlohmann::json& value);

// Checks an RFC 3339 date-time; the error says what is wrong.
Status<> check_rfc3339(std::string_view text);

// The package for the first of `keys` that the manifest offers. A flat manifest serves every
// key. None: "None of the fallback platforms `["k1", "k2"]` were found in the response
// `platforms` object".
Result<ReleasePlatform> choose_package(const RemoteRelease& release, const std::vector<std::string>& keys);

}  // namespace till::updater
