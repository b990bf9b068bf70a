/*
 * Pins the access-control tables that the shared application context holds: which manifests exist,
 * what their permissions allow or deny, and which members their default sets list. Apart from the
 * last, the tests walk from a manifest key to its permissions map and default set and compare them
 * with names and counts written out here. The maps iterate in sorted key order, which several
 * checks rely on, while default sets are lists whose own order matters. The last test covers the
 * function that turns a manifest key and a command into one command name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "capabilities/access_control.h"
#include "context_fixture.h"

namespace till::capabilities {
namespace {

using testing::context;
using Strings = std::vector<std::string>;

Strings keys_of(const std::map<std::string, Permission>& permissions) {
  Strings out;
  for (const auto& [key, permission] : permissions) out.push_back(key);
  return out;
}

TEST(AccessControl, HoldsTwelveManifestsAppFirst) {
  Strings keys;
  for (const auto& [key, manifest] : context().acl) keys.push_back(key);
  // A key sorts before longer ones that begin with it, so core stands before core:app. The
  // application's key comes first because it sorts below core.
  EXPECT_EQ(keys, (Strings{std::string(app_manifest_key), "core", "core:app", "core:event", "core:image",
                           "core:menu", "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                           "updater"}));
}

TEST(AccessControl, AppManifestNamesFeaturesNotCommands) {
  const auto& app = context().acl.at(std::string(app_manifest_key));
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.permission_sets.empty());
  EXPECT_FALSE(app.global_scope_schema.has_value());
  // Listed in the map's sorted order, since the loop below walks both side by side. One feature
  // may cover several commands, as allow-printing does with three.
  const std::vector<std::pair<std::string, Strings>> expected = {
      {"allow-customer-display", {"open_customer_display"}},
      {"allow-diagnostics", {"app_version"}},
      {"allow-floor-board", {"open_floor_board"}},
      {"allow-open-external", {"open_url"}},
      {"allow-printing", {"list_printers", "default_printer", "print_raw"}},
  };
  // Stops here on a different count, as the iterator below could otherwise run past the end of the
  // map.
  ASSERT_EQ(app.permissions.size(), expected.size());
  auto it = app.permissions.begin();
  for (const auto& [identifier, allowed] : expected) {
    EXPECT_EQ(it->first, identifier);
    EXPECT_EQ(it->second.identifier, identifier);
    EXPECT_EQ(it->second.allowed_commands, allowed);
    EXPECT_TRUE(it->second.denied_commands.empty());
    ++it;
  }
}

// Expected sizes for one manifest. The permissions count allow and deny entries together, so
// core:menu with 44 has 22 commands. For core itself the defaults are references to other
// manifests' sets, so it has 9 defaults but no permissions.
struct GroupCounts {
  const char* key;
  std::size_t permissions;
  std::size_t defaults;
};

TEST(AccessControl, BuiltInManifestsHoldAnAllowAndADenyPerCommand) {
  const GroupCounts groups[] = {
      {"core", 0, 9},         {"core:app", 30, 8},       {"core:event", 8, 4},    {"core:image", 10, 5},
      {"core:menu", 44, 22},  {"core:path", 16, 8},      {"core:resources", 2, 1}, {"core:tray", 24, 12},
      {"core:webview", 36, 4}, {"core:window", 156, 28}, {"updater", 8, 4},
  };
  for (const auto& g : groups) {
    const auto& manifest = context().acl.at(g.key);
    EXPECT_EQ(manifest.permissions.size(), g.permissions) << g.key;
    ASSERT_TRUE(manifest.default_set.has_value()) << g.key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->members.size(), g.defaults) << g.key;
    EXPECT_TRUE(manifest.permission_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    std::size_t allows = 0;
    for (const auto& [key, p] : manifest.permissions) {
      EXPECT_EQ(key, p.identifier);
      EXPECT_FALSE(p.description || p.allowed_scope || p.denied_scope || p.platforms || p.number) << key;
      // rfind with position 0 can match only at the start, so this is a prefix test.
      const bool allow = key.rfind("allow-", 0) == 0;
      const auto& named = allow ? p.allowed_commands : p.denied_commands;
      ASSERT_EQ(named.size(), 1u) << key;
      EXPECT_TRUE((allow ? p.denied_commands : p.allowed_commands).empty()) << key;
      // The identifier follows from the command: get_all_windows becomes get-all-windows, then
      // allow-get-all-windows or deny-get-all-windows.
      std::string kebab = named[0];
      for (char& c : kebab) c = c == '_' ? '-' : c;
      EXPECT_EQ(key, (allow ? "allow-" : "deny-") + kebab);
      // Sorted: every allow- before every deny-.
      if (allow) {
        // The nth allow entry must stand at index n of the map, counting from 0; a deny entry
        // sorted before it would shift it and fail here.
        EXPECT_EQ(allows++, static_cast<std::size_t>(std::distance(manifest.permissions.begin(),
                                                                   manifest.permissions.find(key))));
      }
      EXPECT_TRUE(manifest.permissions.count((allow ? "deny-" : "allow-") + kebab)) << key;
    }
    // With a partner for each entry checked above, half the entries must be allows: core:tray has
    // 24, so 12.
    EXPECT_EQ(allows * 2, g.permissions);
    // Default members are allow- permissions of the same manifest (core: other manifests' sets).
    for (const auto& member : manifest.default_set->members) {
      if (std::string(g.key) == "core") {
        // Cuts the last 8 characters: core:path:default becomes core:path, the key of the manifest
        // it points to.
        const auto set_key = member.substr(0, member.size() - std::string(":default").size());
        EXPECT_TRUE(context().acl.count(set_key) && context().acl.at(set_key).default_set) << member;
      } else {
        EXPECT_EQ(member.rfind("allow-", 0), 0u) << member;
        EXPECT_TRUE(manifest.permissions.count(member)) << g.key << " " << member;
      }
    }
  }
}

// The members lie in a list, not in a sorted map: core:path comes before core:app here. Sorting
// them would break these comparisons.
TEST(AccessControl, DefaultSetsKeepTheirStoredOrder) {
  const auto members = [](const char* key) { return context().acl.at(key).default_set->members; };
  EXPECT_EQ(members("core"), (Strings{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(members("core:app"),
            (Strings{"allow-version", "allow-name", "allow-tillshell-version", "allow-identifier", "allow-bundle-type",
                     "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));
  EXPECT_EQ(members("core:event"), (Strings{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(members("core:path")[0], "allow-resolve-directory");
  EXPECT_EQ(members("core:path")[1], "allow-resolve");
  EXPECT_EQ(members("core:resources"), (Strings{"allow-close"}));
  EXPECT_EQ(members("core:webview"), (Strings{"allow-get-all-webviews", "allow-webview-position",
                                              "allow-webview-size", "allow-internal-toggle-devtools"}));
  EXPECT_EQ(members("core:window").front(), "allow-get-all-windows");
  EXPECT_EQ(members("core:window").back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(members("updater"), (Strings{"allow-check", "allow-download", "allow-install",
                                         "allow-download-and-install"}));
  // One copy is kept because each call of members returns a new list, and begin and end must come
  // from the same one.
  const auto window_defaults = members("core:window");
  for (const char* left_out : {"allow-close", "allow-create", "allow-destroy", "allow-show", "allow-hide",
                               "allow-set-position", "allow-set-size", "allow-set-fullscreen"}) {
    EXPECT_EQ(std::count(window_defaults.begin(), window_defaults.end(), left_out), 0) << left_out;
  }
}

TEST(AccessControl, PermissionTablesSortByteByByte) {
  const auto& acl = context().acl;
  const Strings tray = keys_of(acl.at("core:tray").permissions);
  const auto position = [&](const char* id) { return std::find(tray.begin(), tray.end(), id) - tray.begin(); };
  // An identifier sorts before longer ones that begin with it; after that the first differing byte
  // decides, so -as- comes before -with-.
  EXPECT_LT(position("allow-set-icon"), position("allow-set-icon-as-template"));
  EXPECT_LT(position("allow-set-icon-as-template"), position("allow-set-icon-with-as-template"));
  EXPECT_LT(position("allow-set-icon-with-as-template"), position("allow-set-menu"));

  EXPECT_EQ(keys_of(acl.at("core:resources").permissions), (Strings{"allow-close", "deny-close"}));
  EXPECT_EQ(keys_of(acl.at("updater").permissions),
            (Strings{"allow-check", "allow-download", "allow-download-and-install", "allow-install", "deny-check",
                     "deny-download", "deny-download-and-install", "deny-install"}));

  const Strings window = keys_of(acl.at("core:window").permissions);
  EXPECT_EQ(window.front(), "allow-activity-name");
  EXPECT_EQ(window.back(), "deny-unminimize");
  // shortest starts above the lengths in the table, where the longest identifier has 35
  // characters, so the first one replaces it.
  std::size_t longest = 0, shortest = 100;
  for (const auto& id : window) {
    longest = std::max(longest, id.size());
    shortest = std::min(shortest, id.size());
  }
  EXPECT_EQ(longest, std::string("allow-set-visible-on-all-workspaces").size());
  EXPECT_EQ(shortest, std::string("deny-hide").size());

  const Strings app = keys_of(acl.at("core:app").permissions);
  // The two must be neighbours in the sorted table, the one with s right before the one with t.
  EXPECT_EQ(std::find(app.begin(), app.end(), "allow-tillshell-version") - app.begin(),
            std::find(app.begin(), app.end(), "allow-supports-multiple-windows") - app.begin() + 1);
  EXPECT_EQ(acl.at("core:app").permissions.at("deny-tillshell-version").denied_commands,
            (Strings{std::string(shell_version_command)}));
}

// The core: prefix drops out and plugin: goes in front, with a bar before the command. A command
// of the application keeps its bare name.
TEST(AccessControl, CommandKeys) {
  EXPECT_EQ(command_key("core:window", "close"), "plugin:window|close");
  EXPECT_EQ(command_key("core:app", "version"), "plugin:app|version");
  EXPECT_EQ(command_key("updater", "check"), "plugin:updater|check");
  EXPECT_EQ(command_key(app_manifest_key, "print_raw"), "print_raw");
}

}  // namespace
}  // namespace till::capabilities
