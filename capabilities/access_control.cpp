// The access-control table: the application's own permission manifest and the built-in
// manifests of the window shell and the updater.
#include "capabilities/access_control.h"

#include <array>

namespace till::capabilities {
namespace {

using Names = std::span<const std::string_view>;

// Each row becomes one Permission of the application's manifest. The list's backing array lives
// only as long as the list member it was written for, which suits the static table below; a row
// copied out of a temporary would be left pointing at storage that is gone.
struct AppPermissionRow {
  std::string_view identifier;
  std::initializer_list<std::string_view> allowed;
};

// The application's permissions name features; one may allow several commands.
const AppPermissionRow kAppPermissions[] = {
    {"allow-customer-display", {"open_customer_display"}},
    {"allow-diagnostics", {"app_version"}},
    {"allow-floor-board", {"open_floor_board"}},
    {"allow-open-external", {"open_url"}},
    {"allow-printing", {"list_printers", "default_printer", "print_raw"}},
};

// Each name yields an allow- and a deny- permission in built_in_manifest, whether or not the
// defaults below use it. Seven of these, such as app_hide and remove_data_store, are absent from
// the defaults, so a capability has to name their permission itself, as in
// core:app:allow-app-hide.
constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "identifier",
    "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
    "supports_multiple_windows", shell_version_command, "version",
};
// An entry must be "allow-" plus the kebab-case form of a command in the list above, since expand
// throws on a member the manifest does not hold. allow-tillshell-version therefore depends on the
// value of shell_version_command and has to change with it.
constexpr std::string_view kAppDefaults[] = {
    "allow-version", "allow-name", "allow-tillshell-version", "allow-identifier", "allow-bundle-type",
    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows",
};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view kEventDefaults[] = {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"};

constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
// All five image commands are covered. A command added above stays outside core:default until its
// allow- name is added here as well.
constexpr std::string_view kImageDefaults[] = {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba",
                                               "allow-size"};

constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
    "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
    "text",
};
// Covers all 22 menu commands. The order differs from the command list without effect on what is
// granted, because expand looks each member up by name.
constexpr std::string_view kMenuDefaults[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
    "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
    "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
    "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked", "allow-set-checked", "allow-set-icon",
};

constexpr std::string_view kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join", "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefaults[] = {"allow-resolve-directory", "allow-resolve", "allow-normalize",
                                              "allow-join", "allow-dirname", "allow-extname",
                                              "allow-basename", "allow-is-absolute"};

constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefaults[] = {"allow-close"};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
    "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
// Names are matched whole, so allow-set-icon covers neither set_icon_as_template nor
// set_icon_with_as_template; each has its own entry.
constexpr std::string_view kTrayDefaults[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
    "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
    "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click",
};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size",
};
// Only four of the 18 webview commands are granted by default. The others, among them
// create_webview and webview_close, need their permission named in a capability.
constexpr std::string_view kWebviewDefaults[] = {"allow-get-all-webviews", "allow-webview-position",
                                                 "allow-webview-size", "allow-internal-toggle-devtools"};

constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
    "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "theme", "title",
    "toggle_maximize", "unmaximize", "unminimize",
};
// Leaves out close, destroy and the set_ commands. Adding allow-close here would do more than
// widen the main window's rights: resolve_capabilities would store plugin:window|close for the
// main window first, and its emplace would then drop the grants meant for the display windows.
constexpr std::string_view kWindowDefaults[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
    "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
    "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
    "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-activity-name",
    "allow-scene-identifier", "allow-internal-toggle-maximize",
};

constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install", "install"};
constexpr std::string_view kUpdaterDefaults[] = {"allow-check", "allow-download", "allow-install",
                                                 "allow-download-and-install"};

// These members are full references rather than bare permission names. Their colon tells expand to
// use them unchanged, so core:path:default leads to the default set of the manifest core:path.
constexpr std::string_view kCoreDefaults[] = {
    "core:path:default", "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default", "core:tray:default",
};

// The views and spans point into the static arrays above and own nothing; built_in_manifest copies
// the texts into strings.
struct BuiltInGroup {
  std::string_view key;
  Names commands;
  Names defaults;
};

// In key order; `core` itself has no commands.
const BuiltInGroup kBuiltInGroups[] = {
    {"core", {}, kCoreDefaults},
    {"core:app", kAppCommands, kAppDefaults},
    {"core:event", kEventCommands, kEventDefaults},
    {"core:image", kImageCommands, kImageDefaults},
    {"core:menu", kMenuCommands, kMenuDefaults},
    {"core:path", kPathCommands, kPathDefaults},
    {"core:resources", kResourcesCommands, kResourcesDefaults},
    {"core:tray", kTrayCommands, kTrayDefaults},
    {"core:webview", kWebviewCommands, kWebviewDefaults},
    {"core:window", kWindowCommands, kWindowDefaults},
    {"updater", kUpdaterCommands, kUpdaterDefaults},
};

// Turns a command name into the form used in permission identifiers: set_icon_as_template becomes
// set-icon-as-template. The command itself keeps its underscores, since that is the name pages
// call.
std::string kebab_case(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// Keeps the members in the order given. The set goes into the manifest's default_set field, apart
// from the permissions map, and expand reaches it through the name "default".
PermissionSet default_set(Names members) {
  return PermissionSet{"default", "", std::vector<std::string>(members.begin(), members.end())};
}

// Makes two permissions for each command: is_closable gives allow-is-closable and
// deny-is-closable, both holding the unchanged name is_closable. A group without commands, such as
// core, ends up with its default set alone.
PermissionManifest built_in_manifest(const BuiltInGroup& group) {
  PermissionManifest manifest;
  manifest.default_set = default_set(group.defaults);
  for (std::string_view command : group.commands) {
    Permission allow;
    allow.identifier = "allow-" + kebab_case(command);
    allow.allowed_commands = {std::string(command)};
    Permission deny;
    deny.identifier = "deny-" + kebab_case(command);
    deny.denied_commands = {std::string(command)};
    // The key is copied from the identifier before the permission is moved, because a pair
    // constructs its first member before its second.
    manifest.permissions.emplace(allow.identifier, std::move(allow));
    manifest.permissions.emplace(deny.identifier, std::move(deny));
  }
  return manifest;
}

}  // namespace

// The result is the key under which grants are stored and looked up. core:window with close gives
// plugin:window|close, updater with check gives plugin:updater|check, and the application's key
// with open_url gives plain open_url.
std::string command_key(std::string_view manifest_key, std::string_view command) {
  constexpr std::string_view core_prefix = "core:";
  // substr stops at the end of a shorter key, so "core", with four characters against the prefix's
  // five, compares unequal and is not cut.
  if (manifest_key.substr(0, core_prefix.size()) == core_prefix) {
    return "plugin:" + std::string(manifest_key.substr(core_prefix.size())) + "|" + std::string(command);
  }
  if (manifest_key == app_manifest_key) return std::string(command);
  return "plugin:" + std::string(manifest_key) + "|" + std::string(command);
}

// Adds the application's manifest and then the eleven built-in ones, twelve in all; the map does
// the sorting, so the order of insertion does not matter. The application's manifest gets no
// default set, which is why its permissions have to be named one by one in a capability.
AccessControlTable build_access_control_table() {
  AccessControlTable table;
  PermissionManifest app;
  for (const auto& row : kAppPermissions) {
    Permission permission;
    permission.identifier = std::string(row.identifier);
    permission.allowed_commands.assign(row.allowed.begin(), row.allowed.end());
    app.permissions.emplace(std::string(row.identifier), std::move(permission));
  }
  table.emplace(std::string(app_manifest_key), std::move(app));
  for (const auto& group : kBuiltInGroups) table.emplace(std::string(group.key), built_in_manifest(group));
  return table;
}

}  // namespace till::capabilities
