/*
 * Checks which command each window may call from which page address. The resolved table maps a
 * command key to three grants: one for local content and one for each of two remote address
 * patterns. The first tests fix the keys, grants and window labels of that table, and one of them
 * works out the main window's commands again from the access-control manifests. The matrix test
 * then asks lookup for combinations of address, command and window and compares the answers with
 * expectations written out here. The context is shared and read-only, so the tests can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "build_settings.h"
#include "capabilities/access_control.h"
#include "context_fixture.h"

namespace till::capabilities {
namespace {

using testing::context;
using Strings = std::vector<std::string>;

const std::string kOrigin(build::vendor_origin);
const std::string kBare(build::vendor_bare_domain);
// Definitions in one file are initialised from top to bottom, so the two patterns must stay below
// the strings they are built from.
const std::string kOriginPattern = kOrigin + "/**";
const std::string kBarePattern = "https://" + kBare + "/**";

// Compared with the table in order, so a new key belongs at its byte position: the plugin: keys
// stand between open_url and print_raw, as l sorts before r.
const Strings kAllKeys = {
    "app_version", "default_printer", "list_printers", "open_customer_display", "open_floor_board", "open_url",
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|tillshell_version",
    "plugin:app|version",
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path", "plugin:tray|set_title",
    "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|close",
    "plugin:window|current_monitor", "plugin:window|cursor_position", "plugin:window|get_all_windows",
    "plugin:window|inner_position", "plugin:window|inner_size", "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top", "plugin:window|is_closable", "plugin:window|is_decorated",
    "plugin:window|is_enabled", "plugin:window|is_focused", "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable", "plugin:window|is_maximized", "plugin:window|is_minimizable",
    "plugin:window|is_minimized", "plugin:window|is_resizable", "plugin:window|is_visible",
    "plugin:window|monitor_from_point", "plugin:window|outer_position", "plugin:window|outer_size",
    "plugin:window|primary_monitor", "plugin:window|scale_factor", "plugin:window|scene_identifier",
    "plugin:window|theme", "plugin:window|title",
    "print_raw",
};

TEST(ResolvedCapabilities, HoldsTheHundredKeysInByteOrder) {
  const auto& caps = context().capabilities;
  Strings keys;
  for (const auto& [key, grants] : caps.allowed_commands) keys.push_back(key);
  // Checks the list above itself, so a key dropped from both sides still fails.
  ASSERT_EQ(kAllKeys.size(), 100u);
  EXPECT_EQ(keys, kAllKeys);
  EXPECT_TRUE(caps.denied_commands.empty());
  EXPECT_TRUE(caps.command_scopes.empty());
  EXPECT_TRUE(caps.global_scopes.empty());
  EXPECT_TRUE(caps.has_app_manifest);
}

TEST(ResolvedCapabilities, EveryKeyHasLocalThenBothRemoteGrants) {
  const auto& caps = context().capabilities;
  // Slot 0 is for the origin pattern, slot 1 for the bare domain. The first key fills them, and
  // the later keys must point to the same objects.
  const support::UrlPattern* shared[2] = {};
  for (const auto& [key, grants] : caps.allowed_commands) {
    ASSERT_EQ(grants.size(), 3u) << key;
    // Closing a window is granted to board and cfd but not to main; the other 99 keys belong to
    // main alone.
    const Strings windows = key == "plugin:window|close" ? Strings{"board", "cfd"} : Strings{"main"};
    for (std::size_t i = 0; i < 3; ++i) {
      const Grant& g = grants[i];
      Strings labels;
      for (const auto& w : g.window_labels) labels.push_back(w.text());
      EXPECT_EQ(labels, windows) << key;
      EXPECT_TRUE(g.webview_labels.empty());
      EXPECT_FALSE(g.scope_id.has_value());
      EXPECT_EQ(g.remote.has_value(), i > 0) << key;
      if (i == 0) continue;
      EXPECT_EQ(g.remote->text, i == 1 ? kOriginPattern : kBarePattern);
      // Compiled once, shared by every grant.
      if (!shared[i - 1]) shared[i - 1] = g.remote->compiled.get();
      EXPECT_EQ(g.remote->compiled.get(), shared[i - 1]) << key;
    }
  }
}

TEST(ResolvedCapabilities, MainWindowGetsExactlyTheDefaultsOfTheGroups) {
  // What the core default set and the application's permissions allow, resolved by hand.
  const auto& acl = context().acl;
  std::set<std::string> expected;
  for (const auto& set : acl.at("core").default_set->members) {
    // Cuts at the last colon, as the manifest key has one of its own: core:window:default becomes
    // core:window.
    const std::string manifest_key = set.substr(0, set.rfind(':'));
    const auto& manifest = acl.at(manifest_key);
    for (const auto& member : manifest.default_set->members) {
      for (const auto& c : manifest.permissions.at(member).allowed_commands) {
        expected.insert(command_key(manifest_key, c));
      }
    }
  }
  // Commands of the application go in as they are, since their keys have no plugin: prefix.
  for (const auto& [id, p] : acl.at(std::string(app_manifest_key)).permissions) {
    expected.insert(p.allowed_commands.begin(), p.allowed_commands.end());
  }
  std::set<std::string> granted_to_main;
  for (const auto& [key, grants] : context().capabilities.allowed_commands) {
    // One label of one grant is enough to look at, because the test above checks that the three
    // grants of a key name the same windows.
    if (grants[0].window_labels[0].text() == "main") granted_to_main.insert(key);
  }
  EXPECT_EQ(granted_to_main, expected);
  // The nine core groups give 92 default commands (8 + 4 + 28 + 4 + 8 + 5 + 1 + 22 + 12) and the
  // application gives 7. The hundredth key, plugin:window|close, is not among them.
  EXPECT_EQ(expected.size(), 99u);
}

// Which grant a page address gets through: 0 local, 1 the origin pattern, 2 the bare domain.
struct Address {
  std::string description;
  std::optional<std::string> url;  // absent: local content
  int grant;                       // -1: none
};

std::vector<Address> addresses() {
  const std::string host = kOrigin.substr(std::string("https://").size());
  return {
      {"local content", std::nullopt, 0},
      {"till page", kOrigin + "/checkout", 1},
      {"till page root", kOrigin, 1},
      {"bare domain", "https://" + kBare + "/checkout", 2},
      {":443 written out with query and fragment", kOrigin + ":443/a/b?lane=2#total", 1},
      {"user and password", "https://clerk:secret@" + host + "/", 1},
      {"upper-case host", "https://" + std::string("WWW.") + kBare + "/x", 1},
      {"http", "http://" + host + "/checkout", -1},
      {"other port", kOrigin + ":8443/checkout", -1},
      {"bare domain on another port", "https://" + kBare + ":444/", -1},
      {"other subdomain", "https://shop." + kBare + "/checkout", -1},
      {"domain as a prefix of another", "https://" + host + ".evil.example/", -1},
      {"foreign origin", "https://evil.example/" + host, -1},
      {"other scheme", "wss://" + host + "/", -1},
  };
}

struct CommandCase {
  const char* command;
  Strings windows;  // the windows allowed to call it
};

// An empty list means that no window may call the command. The updater commands have permissions
// in the access-control tables but no grant. The last rows include keys that differ from real ones
// by case or a trailing space, so a lenient comparison would show up.
const CommandCase kCommands[] = {
    {"print_raw", {"main"}},
    {"app_version", {"main"}},
    {"open_customer_display", {"main"}},
    {"open_floor_board", {"main"}},
    {"plugin:window|is_visible", {"main"}},
    {"plugin:window|internal_toggle_maximize", {"main"}},
    {"plugin:app|tillshell_version", {"main"}},
    {"plugin:window|close", {"board", "cfd"}},
    {"plugin:window|set_fullscreen", {}},
    {"plugin:window|start_dragging", {}},
    {"plugin:webview|set_webview_zoom", {}},
    {"plugin:app|app_hide", {}},
    {"plugin:updater|check", {}},
    {"plugin:updater|download_and_install", {}},
    {"Print_raw", {}},
    {"print_raw ", {}},
    {"plugin:window|Close", {}},
    {"", {}},
};

// Runs 14 addresses against 18 commands and 9 window names, 2268 lookups. A grant is expected only
// when both the window and the address fit; otherwise the answer must be empty.
TEST(ResolvedCapabilities, CapabilityMatrix) {
  const auto& caps = context().capabilities;
  const char* windows[] = {"main", "board", "cfd", "Main", "main ", "boards", "CFD", "other", ""};
  for (const auto& address : addresses()) {
    ExecutionContext ctx = ExecutionContext::local();
    if (address.url) {
      auto parsed = support::parse_url(*address.url);
      ASSERT_TRUE(parsed.ok()) << *address.url;
      ctx = ExecutionContext::remote(*parsed);
    }
    for (const auto& command : kCommands) {
      for (const char* window : windows) {
        const bool window_may = std::find(command.windows.begin(), command.windows.end(), window) !=
                                command.windows.end();
        const auto grants = caps.lookup(command.command, ctx, window, window);
        // Adds the combination to failure messages, which otherwise would not tell which round
        // failed.
        SCOPED_TRACE(address.description + " / " + command.command + " / window '" + window + "'");
        if (!window_may || address.grant < 0) {
          EXPECT_TRUE(grants.empty());
          continue;
        }
        // Three grants are stored per key, but only the one that fits the address comes back:
        // /checkout on the origin gives the origin grant and neither the local nor the bare-domain
        // one.
        ASSERT_EQ(grants.size(), 1u);
        EXPECT_EQ(grants[0].remote.has_value(), address.grant > 0);
        if (address.grant > 0) {
          EXPECT_EQ(grants[0].remote->text, address.grant == 1 ? kOriginPattern : kBarePattern);
        }
      }
    }
  }
}

TEST(ResolvedCapabilities, AMatchingGrantSharesTheCompiledPattern) {
  const auto& caps = context().capabilities;
  auto page = support::parse_url(kOrigin + "/checkout");
  ASSERT_TRUE(page.ok());
  const auto grants = caps.lookup("print_raw", ExecutionContext::remote(*page), "main", "main");
  ASSERT_EQ(grants.size(), 1u);
  // Index 1 is the origin grant, as the one for local content comes first.
  const auto& stored = caps.allowed_commands.find("print_raw")->second[1];
  EXPECT_EQ(grants[0].remote->compiled.get(), stored.remote->compiled.get());
  // The stored grants of other keys hold the same pattern too, so it has at least two owners.
  EXPECT_GE(grants[0].remote->compiled.use_count(), 2);
}

}  // namespace
}  // namespace till::capabilities
