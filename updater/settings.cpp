/*
 * Turns the updater's JSON settings into an UpdaterSettings, stopping at the first setting that
 * has the wrong form. Lookups go through find_any, which lets a setting have two spellings, and
 * the flag and Windows readers build on it. Absent or null settings keep their defaults, except
 * the public key, which must be present. Parsing does not judge the endpoints' schemes:
 * check_endpoint_security does that on the finished settings and has to be called separately.
 */
#include "updater/settings.h"

#include <initializer_list>

#include "support/url.h"

namespace till::updater {
namespace {

using Json = nlohmann::ordered_json;

// The value under the first of the given keys that is present, or null.
const Json* find_any(const Json& object, std::initializer_list<const char*> keys) {
  // The first spelling listed wins when both are present, even if its value is null. The pointer
  // returned refers into `object` and is valid only as long as that is.
  for (const char* key : keys) {
    if (auto it = object.find(key); it != object.end()) return &*it;
  }
  return nullptr;
}

Result<bool> read_flag(const Json& object, std::initializer_list<const char*> keys) {
  const Json* value = find_any(object, keys);
  if (!value || value->is_null()) return false;
  // The error names the first spelling, even when the value was found under the second.
  if (!value->is_boolean()) return err(std::string("invalid updater setting `") + *keys.begin() + "`: expected a boolean");
  return value->get<bool>();
}

Result<WindowsSettings> read_windows(const Json& object) {
  WindowsSettings windows;
  if (const Json* mode = find_any(object, {"installMode", "install-mode"}); mode && !mode->is_null()) {
    // A mode that is not a text matches none of the three names and so ends in the same error as
    // an unknown name.
    const std::string text = mode->is_string() ? mode->get<std::string>() : std::string();
    if (text == "basicUi") {
      windows.install_mode = InstallMode::BasicUi;
    } else if (text == "quiet") {
      windows.install_mode = InstallMode::Quiet;
    } else if (text == "passive") {
      windows.install_mode = InstallMode::Passive;
    } else {
      return err(std::string("invalid updater setting `installMode`: expected one of `basicUi`, `quiet`, `passive`"));
    }
  }
  if (const Json* args = find_any(object, {"installerArgs", "installer-args"}); args && !args->is_null()) {
    if (!args->is_array()) return err(std::string("invalid updater setting `installerArgs`: expected a list of texts"));
    for (const auto& arg : *args) {
      // One entry that is not a text refuses the whole list rather than being skipped.
      if (!arg.is_string()) return err(std::string("invalid updater setting `installerArgs`: expected a list of texts"));
      windows.installer_args.push_back(arg.get<std::string>());
    }
  }
  return windows;
}

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const Json& value) {
  if (!value.is_object()) return err(std::string("invalid updater settings: expected an object"));
  UpdaterSettings settings;

  // Without endpoints the list stays empty, which is not an error here.
  if (const Json* endpoints = find_any(value, {"endpoints"}); endpoints && !endpoints->is_null()) {
    if (!endpoints->is_array()) return err(std::string("invalid updater setting `endpoints`: expected a list of URLs"));
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return err(std::string("invalid updater setting `endpoints`: expected a list of URLs"));
      auto url = support::parse_url(endpoint.get<std::string>());
      if (!url) return err("invalid updater endpoint: " + url.error());
      settings.endpoints.push_back(url->href);
    }
  }

  const Json* pubkey = find_any(value, {"pubkey"});
  if (!pubkey) return err(std::string("missing updater setting `pubkey`"));
  // Null is refused here as well, unlike for the other settings. The key's content is not
  // examined.
  if (!pubkey->is_string()) return err(std::string("invalid updater setting `pubkey`: expected a text"));
  settings.pubkey = pubkey->get<std::string>();

  // Ties a field of `settings` to its spellings, so that the three flags share one reading loop; a
  // new flag needs only another row.
  struct Flag {
    bool* target;
    std::initializer_list<const char*> keys;
  };
  for (const Flag& flag : {
           Flag{&settings.dangerous_insecure_transport_protocol,
                {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"}},
           Flag{&settings.dangerous_accept_invalid_certs,
                {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"}},
           Flag{&settings.dangerous_accept_invalid_hostnames,
                {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"}},
       }) {
    auto read = read_flag(value, flag.keys);
    if (!read) return err(std::move(read.error()));
    *flag.target = *read;
  }

  if (const Json* windows = find_any(value, {"windows"}); windows && !windows->is_null()) {
    // Unlike a null, a value of another type is an error, so read_windows is only given an object.
    if (!windows->is_object()) return err(std::string("invalid updater setting `windows`: expected an object"));
    auto read = read_windows(*windows);
    if (!read) return err(std::move(read.error()));
    settings.windows = std::move(*read);
  }
  return settings;
}

// One endpoint that is not https fails the whole list, and an empty list passes. With insecure
// transport allowed, no endpoint is looked at.
Status<> check_endpoint_security(const UpdaterSettings& settings) {
  if (settings.dangerous_insecure_transport_protocol) return ok_unit;
  for (const auto& endpoint : settings.endpoints) {
    auto url = support::parse_url(endpoint);
    // An endpoint that does not parse is refused like one with another scheme; the test order also
    // keeps `url` from being read after a failure.
    if (!url || url->protocol != "https") {
      return err(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    }
  }
  return ok_unit;
}

}  // namespace till::updater
