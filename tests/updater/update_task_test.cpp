// The update task's titles in window `main`, on the headless window shell with a real HTTPS
// server and real signatures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/headless.h"
#include "src/lib/update_task.h"
#include "src/lib/updater_plugin.h"
#include "tests/updater/test_peers.h"

namespace till::app {
namespace {
using namespace till::updater::testing;
namespace headless = shell::headless;

// Supplies only what the task needs: the updater's settings, and the name and version behind the
// "Vantrelo Till" and "v0.1.32" of the expected titles.
capabilities::AppContext context_with(capabilities::Json updater_settings) {
  capabilities::AppContext context{.settings = {}, .package = {}, .acl = {}, .capabilities = {},
                                   .default_window_icon = {}, .global_script_api = {},
                                   .assets = capabilities::AssetTable({})};
  context.settings.plugins["updater"] = std::move(updater_settings);
  context.package.name = "Vantrelo Till";
  context.package.version = *semver::parse("0.1.32");
  return context;
}

class UpdateTaskTest : public ::testing::Test {
 protected:
  // Builds the app with `main` open, runs the task on a worker and gives main's titles once
  // the task has ended.
  std::vector<std::string> titles_after_task(const capabilities::Json& settings, bool close_main_first = false) {
    // UpdaterPlugin is not registered here, so even unusable settings get past the build and reach
    // the task, which has to report them in the title.
    auto app = shell::AppBuilder().build(context_with(settings), shell::BackendKind::Headless, {"till"});
    EXPECT_TRUE(app) << app.error();
    const shell::AppHandle handle = app->handle();
    EXPECT_TRUE(handle.window("main", "https://www.example.test/checkout")
                    .title(format_status_title(status_title::CheckingForUpdates{}))
                    .build());
    // The close is carried out in full before the task starts, so the task never finds the window
    // open.
    if (close_main_first) {
      headless::close_by_user(handle, "main");
      headless::run_pending(handle);
    }
    std::atomic<bool> done{false};
    std::thread task([&] {
      run_update_check_trusting(handle, TestPki::get().ca_file.string());
      done = true;
    });
    // This thread keeps serving the window while the task works on its own thread; joining
    // straight away would leave the task's window operations unserved.
    EXPECT_TRUE(headless::pump_until(handle, [&] { return done.load(); }));
    task.join();
    // A title set just before the task ended may still be queued, so the queue is drained before
    // the titles are read.
    headless::run_pending(handle);
    auto main = headless::window(handle, "main");
    // An empty list stands for a window that no longer exists, which the closed-window test relies
    // on.
    return main ? main->titles : std::vector<std::string>{};
  }

  // The inner braces make a JSON array with one endpoint, and the key is the public half of the
  // pair that signs in these tests.
  capabilities::Json settings_for(const std::string& endpoint) {
    return {{"endpoints", {endpoint}}, {"pubkey", key.pubkey_setting()}};
  }

  // Members are built in this order: the folder must exist before minisign writes the key pair
  // into it, and it is removed only after the server has stopped.
  TempDir dir;
  MinisignKey key{dir.path()};
  HttpsServer server;
};

const std::string checking = "Vantrelo Till — checking for updates…";

TEST_F(UpdateTaskTest, NothingNewerShowsUpToDate) {
  server.routes().Get("/204", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
  server.start();
  EXPECT_EQ(titles_after_task(settings_for(server.url("/204"))),
            (std::vector<std::string>{checking, "Vantrelo Till — up to date (v0.1.32)"}));
}

TEST_F(UpdateTaskTest, UnreachableServerShowsTheClientsText) {
  server.start();
  // The test counts on nothing listening on loopback port 1, so the connection fails without
  // leaving the machine; the running server is not asked.
  const std::string endpoint = "https://127.0.0.1:1/downloads/latest.json";
  EXPECT_EQ(titles_after_task(settings_for(endpoint)),
            (std::vector<std::string>{checking, "Vantrelo Till — update check failed: error sending request for url (" +
                                                    endpoint + ")"}));
}

TEST_F(UpdateTaskTest, BadSignatureShowsUpdatingThenInstallFailed) {
  server.routes().Get("/package", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("MZ installer", "application/octet-stream");
  });
  server.start();
  // A real signature with the right key, made for other bytes than those served.
  write_bytes(dir / "package", bytes_of("MZ other bytes"));
  const nlohmann::json manifest{
      {"version", "v0.2.0"},
      {"platforms", {{"windows-x86_64", {{"url", server.url("/package")}, {"signature", key.sign(dir / "package", false)}}}}}};
  // The manifest contains the package's URL, whose port is known only after start(), so this route
  // is added then, still ahead of the task's first request.
  server.routes().Get("/latest.json", [manifest](const httplib::Request&, httplib::Response& response) {
    response.set_content(manifest.dump(), "application/json");
  });
  // The updating title comes before the signature is checked, so both appear. The manifest's
  // "v0.2.0" is shown with a single v: its own is dropped before the title adds one.
  EXPECT_EQ(titles_after_task(settings_for(server.url("/latest.json"))),
            (std::vector<std::string>{checking, "Vantrelo Till — updating v0.1.32 → v0.2.0…",
                                      "Vantrelo Till — install failed: The signature verification failed"}));
}

TEST_F(UpdateTaskTest, UnusableSettingsShowTheInitError) {
  // "k" is no real minisign key either, but the title names the missing endpoints.
  EXPECT_EQ(titles_after_task({{"endpoints", nlohmann::json::array()}, {"pubkey", "k"}}),
            (std::vector<std::string>{checking, "Vantrelo Till — updater init error: Updater does not have any endpoints set."}));
}

// No titles alone could also mean that the task gave up early; the one request counted shows that
// it still asked the server.
TEST_F(UpdateTaskTest, ClosedMainWindowGetsNoTitleAndTheTaskRunsOn) {
  // Atomic because the handler counts on a server thread while the test reads the value on its
  // own.
  std::atomic<int> requests{0};
  server.routes().Get("/204", [&](const httplib::Request&, httplib::Response& response) {
    ++requests;
    response.status = 204;
  });
  server.start();
  EXPECT_TRUE(titles_after_task(settings_for(server.url("/204")), true).empty());
  EXPECT_EQ(requests.load(), 1);
}

TEST(StatusTitles, Texts) {
  using namespace status_title;
  // The titles put the v before each version themselves, and build metadata such as "+7" stays
  // visible.
  const std::vector<std::pair<StatusTitle, std::string>> cases{
      {CheckingForUpdates{}, "Vantrelo Till \u2014 checking for updates\u2026"},
      {UpdaterInitError{"e"}, "Vantrelo Till \u2014 updater init error: e"},
      {UpToDate{"0.1.32"}, "Vantrelo Till \u2014 up to date (v0.1.32)"},
      {Updating{"0.1.32", "0.2.0+7"}, "Vantrelo Till \u2014 updating v0.1.32 \u2192 v0.2.0+7\u2026"},
      {UpdateCheckFailed{"e"}, "Vantrelo Till \u2014 update check failed: e"},
      {InstallFailed{"e"}, "Vantrelo Till \u2014 install failed: e"},
  };
  for (const auto& [title, text] : cases) EXPECT_EQ(format_status_title(title), text);
}

TEST(UpdaterPluginSetup, RefusesInsecureEndpointsWhenTheAppIsBuilt) {
  const auto build_with = [](capabilities::Json settings) {
    shell::AppBuilder builder;
    builder.plugin(std::make_unique<UpdaterPlugin>());
    return builder.build(context_with(std::move(settings)), shell::BackendKind::Headless, {"till"});
  };
  auto refused = build_with({{"endpoints", {"http://www.example.test/downloads/latest.json"}}, {"pubkey", "k"}});
  ASSERT_FALSE(refused);
  // Looks for the sentence within the error, so the build may put its own words around it.
  EXPECT_NE(refused.error().find("The configured updater endpoint must use a secure protocol like `https`."),
            std::string::npos)
      << refused.error();

  // Both builds succeed with the key "k", so setup does not check the key's form; plain http
  // passes once the settings allow it by name.
  EXPECT_TRUE(build_with({{"endpoints", {"https://www.example.test/downloads/latest.json"}}, {"pubkey", "k"}}));
  EXPECT_TRUE(build_with({{"endpoints", {"http://127.0.0.1/latest.json"}},
                          {"pubkey", "k"},
                          {"dangerous-insecure-transport-protocol", true}}));
  EXPECT_EQ(UpdaterPlugin().name(), "updater");
}

}  // namespace
}  // namespace till::app
