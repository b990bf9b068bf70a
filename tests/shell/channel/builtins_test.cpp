/*
 * Checks the commands that the shell answers itself for its pages, in the window, app, webview,
 * event and path groups, then the serving of local pages and the scripts put into them. A test
 * builds a PageCall with call(), picks the calling page with in() and the arguments with with(),
 * and send() carries it over a Road and returns an Outcome. The fixture's host stands for the
 * desktop: tests set its windows and monitors beforehand and read closed windows and delivered
 * scripts from it afterwards. The last two tests need no channel and call their functions
 * directly.
 */
#include <filesystem>

#include "channel_fixture.h"
#include "support/base_folders.h"
#include "support/path_text.h"

namespace till::shell::channel::testing {
namespace {

using BuiltinGroups = ChannelFixture;

// Without a label a query is about the calling window, main unless in() says otherwise; with one
// it may read another window, which closing and maximizing do not allow.
TEST_F(BuiltinGroups, WindowQueriesReadTheNamedOrTheCallingWindow) {
  host.windows["main"].inner_size = {1280, 800};
  host.windows["main"].maximized = true;
  host.windows["board"].visible = false;
  // The monitors touch at x = 1920. The point (2000, 10.5) therefore falls in the second, which
  // spans 1920 to 3200, and (-5, 0) falls in neither and gives null. The second has no name, which
  // must show as null in the reply.
  host.monitors = {MonitorInfo{.name = "left", .size = {1920, 1080}, .position = {0, 0},
                               .work_area = {{0, 0}, {1920, 1040}}, .scale_factor = 1.0},
                   MonitorInfo{.name = std::nullopt, .size = {1280, 1024}, .position = {1920, 0},
                               .work_area = {{1920, 0}, {1280, 1024}}, .scale_factor = 1.25}};
  // An unknown label is told apart from a label of the wrong type, whose message names the
  // argument, the command and the value. The window list is expected in alphabetical order, not in
  // the order the test touched the windows.
  const struct {
    PageCall call;
    Outcome expected;
  } cases[] = {
      {call("plugin:window|title"), Outcome::ok("window main")},
      {call("plugin:window|inner_size"), Outcome::ok(Json{{"width", 1280}, {"height", 800}})},
      {call("plugin:window|is_maximized"), Outcome::ok(true)},
      {call("plugin:window|is_visible").with(Json{{"label", "board"}}), Outcome::ok(false)},
      {call("plugin:window|is_visible").with(Json{{"label", "kitchen"}}), Outcome::error("window `kitchen` not found")},
      {call("plugin:window|is_visible").with(Json{{"label", 7}}),
       Outcome::error("invalid args `label` for command `plugin:window|is_visible`: invalid type: integer `7`, "
                      "expected a string")},
      {call("plugin:window|get_all_windows"), Outcome::ok(Json{"board", "cfd", "main"})},
      {call("plugin:window|monitor_from_point").with(Json{{"x", 2000}, {"y", 10.5}}),
       Outcome::ok(Json{{"name", nullptr},
                        {"size", {{"width", 1280}, {"height", 1024}}},
                        {"position", {{"x", 1920}, {"y", 0}}},
                        {"workArea", {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 1280}, {"height", 1024}}}}},
                        {"scaleFactor", 1.25}})},
      {call("plugin:window|monitor_from_point").with(Json{{"x", -5}, {"y", 0}}), Outcome::ok(nullptr)},
      {call("plugin:window|cursor_position"), Outcome::ok(Json{{"x", 3}, {"y", 4}})},
      {call("plugin:window|theme"), Outcome::ok(nullptr)},
  };
  // Sent over the message road, while the remaining calls of this test use the request road, so
  // both carry window queries.
  for (const auto& c : cases) EXPECT_EQ(send(Road::Message, c.call), c.expected) << c.call.command;
  EXPECT_EQ(send(Road::Request, call("plugin:window|primary_monitor")).value.at("name"), "left");
  EXPECT_EQ(send(Road::Request, call("plugin:window|available_monitors")).value.size(), 2u);
}

TEST_F(BuiltinGroups, AWindowClosesAndMaximizesOnlyItself) {
  // The caller is board and the label names main, so the call is refused; the empty `closed` list
  // below shows that the refusal comes before any effect.
  EXPECT_EQ(send(Road::Request, call("plugin:window|close").in("board").with(Json{{"label", "main"}})),
            Outcome::error("window `board` may only act on itself"));
  EXPECT_TRUE(host.closed.empty());
  EXPECT_EQ(send(Road::Request, call("plugin:window|close").in("cfd")), Outcome::ok(nullptr));
  EXPECT_EQ(host.closed, std::vector<std::string>{"cfd"});

  EXPECT_EQ(send(Road::Request, call("plugin:window|internal_toggle_maximize")), Outcome::ok(nullptr));
  EXPECT_TRUE(host.windows["main"].maximized);
  EXPECT_EQ(send(Road::Request, call("plugin:window|internal_toggle_maximize").with(Json{{"label", "board"}})),
            Outcome::error("window `main` may only act on itself"));
  // The window is maximized at this point, so a toggle that ignored `resizable` would restore it.
  // The call still answers ok.
  host.windows["main"].resizable = false;
  EXPECT_EQ(send(Road::Request, call("plugin:window|internal_toggle_maximize")), Outcome::ok(nullptr));
  EXPECT_TRUE(host.windows["main"].maximized);  // a window that cannot be resized keeps its size
}

TEST_F(BuiltinGroups, AppAndWebviewGroupsDescribeTheShell) {
  EXPECT_EQ(send(Road::Request, call("plugin:app|version")), Outcome::ok("0.1.32"));
  EXPECT_EQ(send(Road::Request, call("plugin:app|name")), Outcome::ok("Vantrelo Till"));
  EXPECT_EQ(send(Road::Request, call("plugin:app|identifier")), Outcome::ok("io.vantrelo.till"));
  // Only the kind is compared, which keeps this test independent of the version text.
  EXPECT_EQ(send(Road::Request, call("plugin:app|tillshell_version")).kind, Outcome::Kind::Ok);
  EXPECT_EQ(send(Road::Request, call("plugin:app|bundle_type")), Outcome::ok("nsis"));
  // A command without an answer here gives an error with its bare name, not an empty success that
  // a page could mistake for a result.
  EXPECT_EQ(send(Road::Request, call("plugin:app|register_listener")),
            Outcome::error("Command register_listener not found"));
  EXPECT_EQ(send(Road::Request, call("plugin:webview|get_all_webviews")).value.size(), 3u);
  EXPECT_EQ(send(Road::Request, call("plugin:webview|webview_position")), Outcome::ok(Json{{"x", 0}, {"y", 0}}));
  EXPECT_EQ(send(Road::Request, call("plugin:webview|internal_toggle_devtools")),
            Outcome::error("Command internal_toggle_devtools not found"));
}

TEST_F(BuiltinGroups, EventsReachTheListenersOfOtherPagesUntilTheirPageGoes) {
  // board and cfd may call nothing but close; grant them the event group for this test.
  for (const char* name : {"plugin:event|listen", "plugin:event|emit", "plugin:event|emit_to", "plugin:event|unlisten"}) {
    // A reference into the context, so the grants change in place; at() throws for a command that
    // has no entry. The inserted range comes from the list of close, which the loop leaves alone,
    // as a container must not insert a range of its own elements.
    auto& grants = context.capabilities.allowed_commands.at(name);
    grants.insert(grants.end(), context.capabilities.allowed_commands.at("plugin:window|close").begin(),
                  context.capabilities.allowed_commands.at("plugin:window|close").end());
  }
  // The handler number is the page's own and comes back as the id of the delivery script, while
  // the returned value is the listener id that unlisten needs later.
  const auto board_id = send(Road::Request, call("plugin:event|listen").in("board").with(Json{{"event", "order-paid"}, {"handler", 77}}));
  ASSERT_EQ(board_id.kind, Outcome::Kind::Ok);
  ASSERT_EQ(send(Road::Request, call("plugin:event|listen").in("cfd").with(Json{{"event", "order-paid"}, {"handler", 88}})).kind,
            Outcome::Kind::Ok);
  EXPECT_EQ(send(Road::Request, call("plugin:event|listen").with(Json{{"event", "no spaces"}, {"handler", 1}})),
            Outcome::error("event name `no spaces` may only hold letters, digits, `-`, `/`, `:` and `_`"));

  EXPECT_EQ(send(Road::Request, call("plugin:event|emit").with(Json{{"event", "order-paid"}, {"payload", {{"total", 12}}}})),
            Outcome::ok(nullptr));
  // main sends the event but does not listen for it, so two scripts are expected, one each for
  // board and cfd. Taking the scripts also empties the host's list, which the later counts rely
  // on.
  auto scripts = host.taken_scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[0].first, "board");
  const auto delivered = decode_reply_script(scripts[0].second);
  EXPECT_EQ(delivered.id, 77u);
  EXPECT_EQ(delivered.payload, (Json{{"event", "order-paid"}, {"id", board_id.value}, {"payload", {{"total", 12}}}}));

  // board still listens for this event, so a single script shows that the target narrows the
  // delivery.
  EXPECT_EQ(send(Road::Request, call("plugin:event|emit_to").with(Json{{"target", "cfd"}, {"event", "order-paid"}})),
            Outcome::ok(nullptr));
  scripts = host.taken_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].first, "cfd");

  // The two listeners end in different ways: cfd's with its page, board's by its listener id. The
  // last emit then succeeds with nobody to hear it; a listener left over would send a script to a
  // page that no longer expects it.
  channel->page_replaced("cfd");
  EXPECT_EQ(send(Road::Request, call("plugin:event|unlisten").in("board").with(Json{{"event", "order-paid"}, {"eventId", board_id.value}})),
            Outcome::ok(nullptr));
  EXPECT_EQ(send(Road::Request, call("plugin:event|emit").with(Json{{"event", "order-paid"}})), Outcome::ok(nullptr));
  EXPECT_TRUE(host.taken_scripts().empty());
}

// A path as the system writes it: with its own folder separator.
std::string native(const char* path) { return support::utf8_of(support::path_from_utf8(path).make_preferred()); }

TEST_F(BuiltinGroups, PathNamesArePlainTextWork) {
  // join also normalizes: /var, till/, ../log and x.txt make /var/till/../log/x.txt, and the step
  // up removes till, leaving /var/log/x.txt. In normalize, a/./b//c/.. loses the dot, the doubled
  // slash and c, giving a/b, and an empty path becomes a single dot. A part that does not exist is
  // an error and not an empty text: / has no base name, b.txt no parent, and .profile no
  // extension, since its only dot comes first.
  const struct {
    PageCall call;
    Outcome expected;
  } cases[] = {
      {call("plugin:path|join").with(Json{{"paths", {"/var", "till/", "../log", "x.txt"}}}), Outcome::ok(native("/var/log/x.txt"))},
      {call("plugin:path|normalize").with(Json{{"path", "a/./b//c/.."}}), Outcome::ok(native("a/b"))},
      {call("plugin:path|normalize").with(Json{{"path", ""}}), Outcome::ok(".")},
      {call("plugin:path|basename").with(Json{{"path", "/a/receipt.txt"}, {"ext", ".txt"}}), Outcome::ok("receipt")},
      {call("plugin:path|basename").with(Json{{"path", "/"}}), Outcome::error("path `/` has no base name")},
      {call("plugin:path|dirname").with(Json{{"path", "/a/b.txt"}}), Outcome::ok(native("/a"))},
      {call("plugin:path|dirname").with(Json{{"path", "b.txt"}}), Outcome::error("path `b.txt` has no parent folder")},
      {call("plugin:path|extname").with(Json{{"path", "/a/b.tar.gz"}}), Outcome::ok("gz")},
      {call("plugin:path|extname").with(Json{{"path", "/a/.profile"}}), Outcome::error("path `/a/.profile` has no extension")},
      {call("plugin:path|is_absolute").with(Json{{"path", "a/b"}}), Outcome::ok(false)},
      {call("plugin:path|join").with(Json{{"paths", {"a", 1}}}),
       Outcome::error("invalid args `paths` for command `plugin:path|join`: invalid type: integer `1`, expected a string")},
      {call("plugin:path|resolve_directory").with(Json{{"directory", "nowhere"}}),
       Outcome::error("unknown base directory `nowhere`")},
      // Text in any script comes back as the same text.
      {call("plugin:path|join").with(Json{{"paths", {"/users/José Жанна 王", "Кассa", "bon €.txt"}}}),
       Outcome::ok(native("/users/José Жанна 王/Кассa/bon €.txt"))},
      {call("plugin:path|normalize").with(Json{{"path", "/users/José Жанна 王/./Кассa/../王 🧾"}}),
       Outcome::ok(native("/users/José Жанна 王/王 🧾"))},
      {call("plugin:path|basename").with(Json{{"path", "/users/José/bon €.txt"}, {"ext", ".txt"}}), Outcome::ok("bon €")},
      {call("plugin:path|dirname").with(Json{{"path", "/users/José Жанна 王/bon.txt"}}),
       Outcome::ok(native("/users/José Жанна 王"))},
      {call("plugin:path|extname").with(Json{{"path", "/users/王/bon.€uro"}}), Outcome::ok("€uro")},
      {call("plugin:path|dirname").with(Json{{"path", "Жанна"}}), Outcome::error("path `Жанна` has no parent folder")},
  };
  for (const auto& c : cases) EXPECT_EQ(send(Road::Request, c.call), c.expected) << c.call.args.index();
}

// The base folders and the current folder are the platform's (the Windows tests run with a
// profile and a current folder whose names are not ASCII): the answers are their text.
TEST_F(BuiltinGroups, FoldersOfThePlatformComeBackAsTheirText) {
  using support::utf8_of;
  const auto resolved = [&](const char* directory) {
    return send(Road::Request, call("plugin:path|resolve_directory").with(Json{{"directory", directory}, {"path", "Kasse €"}}));
  };
  // Builds the expected answer from the platform's folder. The app_ directories get the app
  // identifier as a subfolder; home and temp do not. The path is normalized before comparing, so a
  // stray separator in the platform's folder does not matter.
  const auto in = [](support::BaseFolder folder, const char* app) {
    auto path = *support::base_folder(folder);
    if (*app) path /= app;
    return Outcome::ok(utf8_of((path / support::path_from_utf8("Kasse €")).lexically_normal()));
  };
  EXPECT_EQ(resolved("home"), in(support::BaseFolder::Home, ""));
  EXPECT_EQ(resolved("temp"), in(support::BaseFolder::Temp, ""));
  EXPECT_EQ(resolved("app_config"), in(support::BaseFolder::Config, "io.vantrelo.till"));
  EXPECT_EQ(resolved("app_data"), in(support::BaseFolder::Data, "io.vantrelo.till"));
  EXPECT_EQ(resolved("app_cache"), in(support::BaseFolder::Cache, "io.vantrelo.till"));
  EXPECT_EQ(send(Road::Request, call("plugin:path|resolve").with(Json{{"paths", {"bon €.txt"}}})),
            Outcome::ok(utf8_of(std::filesystem::current_path() / support::path_from_utf8("bon €.txt"))));
}

TEST(LocalContent, ServesTheAssetTableWithItsTypes) {
  const auto assets = capabilities::AssetTable::embedded();
  // The paths / and /index.html give the same page; a path outside the table is a 404.
  const auto page = serve_local_content(assets, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(std::string(page.body.begin(), page.body.end()).find("Opening Vantrelo Till"), std::string::npos);
  EXPECT_EQ(serve_local_content(assets, "/index.html").body, page.body);
  EXPECT_EQ(serve_local_content(assets, "/other.html").status, 404);
}

TEST(PageScripts, TheKeyIsWrittenIntoThePageScriptAndTheBridge) {
  const std::string key = make_invoke_key();
  const std::string_view global = "window.global = 1;", updater = "window.updater = 1;";
  const std::vector<std::string_view> scripts = {global, updater};
  const auto page = make_page_scripts(key, capabilities::GlobalScriptApi{.enabled = true, .scripts = scripts});
  // The script that holds the key comes first, followed by the given scripts in their order, hence
  // 1 + 2 = 3 entries. The placeholder must be gone from both places that receive the key,
  // otherwise a script would hold the placeholder in place of the key.
  ASSERT_EQ(page.page_world.size(), 3u);
  EXPECT_NE(page.page_world[0].find("'" + key + "'"), std::string::npos);
  EXPECT_EQ(page.page_world[0].find("__TILLSHELL_INVOKE_KEY__"), std::string::npos);
  EXPECT_EQ(page.page_world[1], global);
  EXPECT_EQ(page.page_world[2], updater);
  EXPECT_NE(page.channel_world.find("'" + key + "'"), std::string::npos);
  EXPECT_EQ(page.channel_world.find("__TILLSHELL_INVOKE_KEY__"), std::string::npos);
  EXPECT_NE(page.channel_world.find(message_handler), std::string::npos);
  // The page script and the bridge must name the same scheme and handler as the shell.
  EXPECT_NE(page.page_world[0].find(std::string(command_scheme) + "://" + std::string(command_host) + "/"),
            std::string::npos);
}

}  // namespace
}  // namespace till::shell::channel::testing
