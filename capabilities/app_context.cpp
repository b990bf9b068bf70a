/*
 * Assembles the shell's whole configuration from compiled-in values. build_app_context makes the
 * settings first, parses the package version out of them, builds the access-control table and
 * resolves the capabilities from it, then moves the parts into one AppContext. A version that does
 * not parse, or a capability that cannot be resolved, ends the build with an exception.
 */
#include "capabilities/app_context.h"

#include <stdexcept>

#include "build_settings.h"
#include "capabilities/access_control.h"

namespace till::capabilities {
namespace {

constexpr std::string_view kProductName = "Vantrelo Till";
constexpr std::string_view kVersion = "0.1.32";

AppSettings build_settings() {
  AppSettings settings;
  settings.product_name = kProductName;
  settings.version = kVersion;
  settings.identifier = "io.vantrelo.till";
  settings.frontend_dist = "../dist";
  settings.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};
  Json updater = Json::object();
  updater["endpoints"] = Json::array({std::string(build::vendor_origin) + "/downloads/latest.json"});
  updater["pubkey"] = std::string(build::update_pubkey);
  settings.plugins.emplace("updater", std::move(updater));
  return settings;
}

// Takes the version as text so that settings and package share one source; the parsed parts are
// moved out of the result only after the error check.
PackageDetails build_package(std::string_view version_text) {
  auto version = semver::parse(version_text);
  if (!version) {
    throw std::runtime_error("the package version '" + std::string(version_text) +
                             "' does not parse: " + version.error());
  }
  return PackageDetails{std::string(kProductName), std::move(*version), "Orbendal", std::string(kProductName),
                        "vantrelo-till"};
}

}  // namespace

// The array is static because the returned span only points at it.
std::span<const std::string_view> page_scripts() {
  static const std::string_view scripts[] = {global_api_script, updater_api_script};
  return scripts;
}

AppContext build_app_context(AssetTable assets) {
  AppSettings settings = build_settings();
  AssetTable owned_assets = std::move(assets);
  PackageDetails package = build_package(settings.version);
  AccessControlTable acl = build_access_control_table();
  ResolvedCapabilities capabilities = resolve_capabilities(acl);
  const auto scripts = page_scripts();
  // The moves come last: the package was parsed from settings.version and the capabilities were
  // resolved from acl while both were still intact.
  return AppContext{std::move(settings),
                    std::move(package),
                    std::move(acl),
                    std::move(capabilities),
                    WindowIcon{32, 32, default_window_icon_rgba()},
                    GlobalScriptApi{true, std::vector<std::string_view>(scripts.begin(), scripts.end())},
                    std::move(owned_assets)};
}

}  // namespace till::capabilities
