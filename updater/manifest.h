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

// An object of a JSON document with its members in the order written, repeats included: the
// manifest reader refuses a field named twice and reports the first problem in the text.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct DocumentOrderMap : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>::ordered_map;
  // What the reader uses to add a member: every member is a new one.
  T& operator[](const Key& key) {
    this->emplace_back(key, T{});
    return this->back().second;
  }
};
using ManifestDocument = nlohmann::basic_json<DocumentOrderMap>;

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
// `version`", "duplicate field `url`", "invalid type: …, expected …"), for the first problem in
// the order of the document.
Result<RemoteRelease> parse_release(const ManifestDocument& value);

// Checks an RFC 3339 date-time; the error says what is wrong.
Status<> check_rfc3339(std::string_view text);

// The package for the first of `keys` that the manifest offers. A flat manifest serves every
// key. None: "None of the fallback platforms `["k1", "k2"]` were found in the response
// `platforms` object".
Result<ReleasePlatform> choose_package(const RemoteRelease& release, const std::vector<std::string>& keys);

}  // namespace till::updater
