// The compiled-in application context: everything the shell is configured from.
// Built once at start-up by build_app_context, then owned by the shell and only read.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/semver.h"
#include "support/url_pattern.h"
#include "support/wildcard.h"

namespace till::capabilities {

using Json = nlohmann::ordered_json;

struct AppSettings {
  std::string product_name;               // "Vantrelo Till"
  std::string version;                    // "0.1.32"
  std::string identifier;                 // "io.vantrelo.till"
  std::string frontend_dist;              // "../dist"
  std::vector<std::string> bundle_icons;  // five icon paths, in order
  std::map<std::string, Json> plugins;    // exactly one entry: "updater" -> {"endpoints", "pubkey"}
};

struct PackageDetails {
  std::string name;  // "Vantrelo Till"
  semver::Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// ---- Access-control table ----

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> allowed_scope;
  std::optional<std::vector<Json>> denied_scope;
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> number;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // stored order, not sorted
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;  // sorted by identifier
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<Json> global_scope_schema;
};

// Sorted by manifest key; the application's own manifest sorts first.
using AccessControlTable = std::map<std::string, PermissionManifest>;

// ---- Resolved capabilities ----

// Where a call comes from: the shell's own local content, or a remote page with its address.
struct ExecutionContext {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  support::Url url;  // the calling page's address; meaningful only for Remote
  static ExecutionContext local() { return {}; }
  static ExecutionContext remote(support::Url address) { return {Kind::Remote, std::move(address)}; }
};

struct RemotePattern {
  std::string text;                               // as written
  std::shared_ptr<const support::UrlPattern> compiled;  // shared with the channel's copies
};

struct Grant {
  std::optional<RemotePattern> remote;  // absent: local content
  std::vector<support::Wildcard> window_labels;
  std::vector<support::Wildcard> webview_labels;
  std::optional<std::uint64_t> scope_id;
};

struct ResolvedCapabilities {
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_commands;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_commands;
  std::map<std::string, Json, std::less<>> command_scopes;
  std::map<std::string, Json, std::less<>> global_scopes;
  bool has_app_manifest = true;

  // The grants of `command` that match the call, in stored order; empty when none does.
  std::vector<Grant> lookup(std::string_view command, const ExecutionContext& context,
                            std::string_view window_label, std::string_view webview_label) const;
  // Whether an entry of the denied-commands table for `command` matches the call.
  bool denies(std::string_view command, const ExecutionContext& context, std::string_view window_label,
              std::string_view webview_label) const;
};

// ---- Embedded files ----

class AssetTable {
 public:
  struct Entry {
    std::string_view key;
    std::span<const std::uint8_t> compressed;  // Brotli, static data
  };
  explicit AssetTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  static AssetTable embedded();  // the table made from the frontend folder at build time

  void setup() const {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;  // decompressed anew
  const std::vector<Entry>& entries() const { return entries_; }
  std::optional<std::vector<std::string>> csp_hashes(std::string_view) const { return std::nullopt; }

 private:
  std::vector<Entry> entries_;
};

struct WindowIcon {
  std::uint32_t width = 32;
  std::uint32_t height = 32;
  std::span<const std::uint8_t> rgba;  // static data, 4,096 bytes
};

struct GlobalScriptApi {
  bool enabled = true;
  std::vector<std::string_view> scripts;  // the shell's global object script, then the updater's
};

struct AppContext {
  AppSettings settings;
  PackageDetails package;
  AccessControlTable acl;
  ResolvedCapabilities capabilities;
  WindowIcon default_window_icon;
  GlobalScriptApi global_script_api;
  AssetTable assets;
};

// Builds the context; runs on a start-up thread of its own (see run_on_startup_thread).
AppContext build_app_context(AssetTable assets);

// The application's manifest key; sorts before every built-in key.
inline constexpr std::string_view app_manifest_key = "__till-own__";

// The app group's command that reports the window shell's own version
// (called as "plugin:app|tillshell_version").
inline constexpr std::string_view shell_version_command = "tillshell_version";

// The default window icon: 32 x 32 pixels, RGBA, rows from the top.
std::span<const std::uint8_t> default_window_icon_rgba();

// The texts of the page scripts in page_scripts/, embedded when the program is built.
extern const std::string_view global_api_script;   // global_api.js
extern const std::string_view updater_api_script;  // updater_api.js
// Both, in the order they run: the shell's global object first, then the updater's additions.
std::span<const std::string_view> page_scripts();

}  // namespace till::capabilities
