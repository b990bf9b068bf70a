/*
 * Turns the permissions named by two built-in capabilities into a table from command key to
 * grants, and answers whether a given call matches it. resolve_capabilities expands each
 * permission reference into command keys and stores for each key one grant for local content and
 * one for each remote page pattern. lookup and denies later find the command's entry and test its
 * grants by the same rule: the origin must match, and so must the window or webview label.
 */
#include <stdexcept>

#include "build_settings.h"
#include "capabilities/access_control.h"

namespace till::capabilities {
namespace {

// What one capability grants, to which windows, from where.
struct Capability {
  std::vector<std::string_view> windows;
  std::vector<std::string_view> permissions;  // "<manifest>:<permission>", or a manifest's "…:default"
};

support::Wildcard compile_label(std::string_view text) {
  auto compiled = support::Wildcard::compile(text);
  if (!compiled) {
    throw std::runtime_error("the window label pattern '" + std::string(text) +
                             "' does not compile: " + compiled.error());
  }
  return std::move(*compiled);
}

// The compiled pattern is held by shared pointer, so copying a RemotePattern into many grants does
// not compile or copy the pattern again.
RemotePattern compile_remote(std::string text) {
  auto compiled = support::UrlPattern::remote_page_pattern(text);
  if (!compiled) throw std::runtime_error("the page pattern '" + text + "' does not compile: " + compiled.error());
  return RemotePattern{std::move(text), std::make_shared<const support::UrlPattern>(std::move(*compiled))};
}

// Adds the allowed commands of a permission, or of every member of a set, to `keys`.
void expand(const AccessControlTable& table, std::string_view reference, std::vector<std::string>& keys) {
  // The last colon separates manifest from permission, as manifest keys may contain one:
  // core:window:allow-close splits into core:window and allow-close. A reference without a colon,
  // such as allow-printing, belongs to the application's manifest.
  const auto colon = reference.rfind(':');
  const std::string manifest_key(colon == std::string_view::npos ? std::string_view(app_manifest_key)
                                                                 : reference.substr(0, colon));
  const std::string name(colon == std::string_view::npos ? reference : reference.substr(colon + 1));
  const auto manifest = table.find(manifest_key);
  if (manifest == table.end()) throw std::runtime_error("no permission manifest '" + manifest_key + "'");
  if (name == "default" && manifest->second.default_set) {
    for (const auto& member : manifest->second.default_set->members) {
      // Members name permissions of the same manifest, or (in `core`) other manifests' sets.
      expand(table, member.find(':') == std::string::npos ? manifest_key + ":" + member : member, keys);
    }
    return;
  }
  const auto permission = manifest->second.permissions.find(name);
  if (permission == manifest->second.permissions.end()) {
    // A misspelt name stops the build of the context instead of quietly granting nothing.
    throw std::runtime_error("no permission '" + name + "' in manifest '" + manifest_key + "'");
  }
  for (const auto& command : permission->second.allowed_commands) keys.push_back(command_key(manifest_key, command));
}

}  // namespace

ResolvedCapabilities resolve_capabilities(const AccessControlTable& table) {
  // The application's own permissions are named without a manifest key.
  const Capability main_window{{"main"},
                               {"core:default", "allow-customer-display", "allow-diagnostics",
                                "allow-floor-board", "allow-open-external", "allow-printing"}};
  const Capability display_windows{{"board", "cfd"}, {"core:window:allow-close"}};

  // Compiled once here; every grant shares them.
  const std::vector<RemotePattern> remotes = {
      compile_remote(std::string(build::vendor_origin) + "/**"),
      compile_remote("https://" + std::string(build::vendor_bare_domain) + "/**"),
  };

  ResolvedCapabilities resolved;
  for (const Capability* capability : {&main_window, &display_windows}) {
    std::vector<support::Wildcard> windows;
    for (auto label : capability->windows) windows.push_back(compile_label(label));
    std::vector<std::string> keys;
    for (auto reference : capability->permissions) expand(table, reference, keys);
    for (const auto& key : keys) {
      std::vector<Grant> grants;
      grants.push_back(Grant{std::nullopt, windows, {}, std::nullopt});
      for (const auto& remote : remotes) grants.push_back(Grant{remote, windows, {}, std::nullopt});
      // emplace keeps an existing entry, so a command named by both capabilities would keep only
      // the main window's grants. This relies on the two sharing no command: plugin:window|close
      // comes from the display windows alone.
      resolved.allowed_commands.emplace(key, std::move(grants));
    }
  }
  return resolved;
}

namespace {

// A local grant never covers a remote page, nor a remote grant local content; the address is
// examined only for remote calls.
bool context_matches(const Grant& grant, const ExecutionContext& context) {
  if (!grant.remote) return context.kind == ExecutionContext::Kind::Local;
  return context.kind == ExecutionContext::Kind::Remote && grant.remote->compiled->matches(context.url);
}

// An empty list matches nothing. Grants made by resolve_capabilities have no webview labels, so
// for them the window label decides.
bool any_matches(const std::vector<support::Wildcard>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

bool grant_matches(const Grant& grant, const ExecutionContext& context, std::string_view window_label,
                   std::string_view webview_label) {
  return context_matches(grant, context) &&
         (any_matches(grant.webview_labels, webview_label) || any_matches(grant.window_labels, window_label));
}

}  // namespace

// A local call of plugin:window|close from board gets one grant, the local one; the same call from
// main gets none, as only board and cfd are listed for it.
std::vector<Grant> ResolvedCapabilities::lookup(std::string_view command, const ExecutionContext& context,
                                                std::string_view window_label,
                                                std::string_view webview_label) const {
  std::vector<Grant> matching;
  const auto entry = allowed_commands.find(command);
  if (entry == allowed_commands.end()) return matching;
  for (const auto& grant : entry->second) {
    if (grant_matches(grant, context, window_label, webview_label)) matching.push_back(grant);
  }
  return matching;
}

bool ResolvedCapabilities::denies(std::string_view command, const ExecutionContext& context,
                                  std::string_view window_label, std::string_view webview_label) const {
  const auto entry = denied_commands.find(command);
  if (entry == denied_commands.end()) return false;
  for (const auto& grant : entry->second) {
    if (grant_matches(grant, context, window_label, webview_label)) return true;
  }
  return false;
}

}  // namespace till::capabilities
