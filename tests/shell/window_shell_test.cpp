/*
 * Drives windows through the headless backend and checks which thread does the work, what a caller
 * waits for, and how a build and the loop end. Operations from a worker are queued until the main
 * thread serves them. The tests therefore pair a worker with `wait_until`, which lets it get ahead
 * without serving it, and `pump_until`, which serves the queue. What a worker writes is read after
 * a flag or a join has ordered the write before the read.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "shell/backend.h"
#include "shell/headless.h"
#include "shell/shell.h"

namespace till::shell {
namespace {

using namespace std::chrono_literals;

capabilities::AppContext empty_context() {
  return capabilities::AppContext{.settings = {}, .package = {}, .acl = {}, .capabilities = {},
                                  .default_window_icon = {}, .global_script_api = {},
                                  .assets = capabilities::AssetTable({})};
}

App headless_app(AppBuilder builder = {}) {
  auto app = builder.build(empty_context(), BackendKind::Headless, {"till"});
  EXPECT_TRUE(app.ok()) << app.error();
  return std::move(app.value());
}

// A label without a window gives an empty list, so a comparison fails with a readable difference
// instead of reading through an empty result.
std::vector<std::string> titles_of(const AppHandle& app, std::string_view label) {
  auto window = headless::window(app, label);
  return window ? window->titles : std::vector<std::string>{};
}

TEST(WindowShell, WorkerOperationsRunOnTheMainThreadInOrderAndOnlyTheMonitorQueryWaits) {
  auto app = headless_app();
  auto handle = app.handle();
  ASSERT_TRUE(handle.window("main", "https://till.test/").title("first").build().ok());

  std::atomic<bool> queued{false};
  std::atomic<bool> answered{false};  // set after `monitor` is written, so reading it then is safe
  // Holds an error until the worker overwrites it with the real answer.
  Result<std::optional<MonitorInfo>> monitor = err("not asked");
  std::thread worker([&] {
    auto window = handle.get_window("main");  // looked up on the worker itself
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->set_title("second").ok());
    EXPECT_TRUE(window->set_position({5, 5}).ok());
    EXPECT_TRUE(window->set_title("third").ok());
    // Reached only because the three setters return while the main thread is still idle. If one of
    // them waited, this flag would stay false and the `wait_until` below would fail.
    queued = true;
    monitor = window->current_monitor();  // waits for the main thread
    answered = true;
  });
  ASSERT_TRUE(headless::wait_until(handle, [&] { return queued.load(); }));
  EXPECT_EQ(titles_of(handle, "main"), (std::vector<std::string>{"first"}));  // nothing applied yet

  // The query was queued last, so its answer also means that the operations before it have been
  // applied.
  ASSERT_TRUE(headless::pump_until(handle, [&] { return answered.load(); }));
  worker.join();
  EXPECT_EQ(titles_of(handle, "main"), (std::vector<std::string>{"first", "second", "third"}));
  ASSERT_TRUE(monitor->has_value());
  EXPECT_EQ((*monitor)->position, (PhysicalPosition{0, 0}));
}

TEST(WindowShell, BuildFromAWorkerWaitsForTheOutcome) {
  auto app = headless_app();
  auto handle = app.handle();
  ASSERT_TRUE(handle.window("main", "https://till.test/").build().ok());

  std::optional<Result<Window>> fresh;
  std::optional<Result<Window>> duplicate;
  std::atomic<bool> built{false};  // set after both results are written
  std::thread worker([&] {
    fresh = handle.window("board", "https://till.test/board").visible(false).build();
    // Asks for the same label with another page. The URL checked at the end shows that the refused
    // build left the first window as it was.
    duplicate = handle.window("board", "https://till.test/other").build();
    built = true;
  });
  ASSERT_TRUE(headless::pump_until(handle, [&] { return built.load(); }));
  worker.join();

  ASSERT_TRUE(fresh->ok()) << fresh->error();
  EXPECT_EQ(fresh->value().label(), "board");
  ASSERT_FALSE(duplicate->ok());
  EXPECT_EQ(duplicate->error(), "a window labelled `board` already exists");
  auto board = headless::window(handle, "board");
  ASSERT_TRUE(board);
  EXPECT_FALSE(board->visible);
  EXPECT_EQ(board->url, "https://till.test/board");
}

TEST(WindowShell, AClosedWindowIsNotFoundAgainAndItsOldHandleFails) {
  auto app = headless_app();
  auto handle = app.handle();
  auto window = handle.window("cfd", "https://till.test/cfd").build();
  ASSERT_TRUE(window.ok());
  ASSERT_TRUE(handle.window("main", "https://till.test/").build().ok());

  // On the main thread the close takes effect before the call returns, so the lookup that follows
  // needs no pumping.
  EXPECT_TRUE(window->close().ok());
  EXPECT_FALSE(handle.get_window("cfd"));
  // The handle outlives its window; a setter and a query both report the loss through their
  // result.
  EXPECT_FALSE(window->set_title("late").ok());
  EXPECT_FALSE(window->current_monitor().ok());
  // The label is free again.
  EXPECT_TRUE(handle.window("cfd", "https://till.test/cfd").build().ok());
}

TEST(WindowShell, CurrentMonitorFollowsThePositionAndMonitorsAreTheTestsOwn) {
  auto app = headless_app();
  auto handle = app.handle();
  // The last argument is the index of the primary monitor: 1 picks the one at 0,0 although it is
  // listed second.
  headless::set_monitors(handle, {headless::monitor_at(1920, 0), headless::monitor_at(0, 0), headless::monitor_at(-1280, 0, 1280, 1024)}, 1);
  EXPECT_EQ(handle.primary_monitor()->position, (PhysicalPosition{0, 0}));
  ASSERT_EQ(handle.available_monitors().size(), 3u);

  auto window = handle.window("board", "https://till.test/board").build();
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->current_monitor()->value().position, (PhysicalPosition{0, 0}));  // placed on the primary
  ASSERT_TRUE(window->set_position({-1280, 0}).ok());
  EXPECT_EQ(window->current_monitor()->value().position, (PhysicalPosition{-1280, 0}));
  // No monitor covers x = 5000. The query itself still succeeds and carries no monitor, which is
  // not the same as an error.
  ASSERT_TRUE(window->set_position({5000, 0}).ok());
  EXPECT_FALSE(window->current_monitor()->has_value());

  headless::set_monitors(handle, {}, std::nullopt);
  EXPECT_FALSE(handle.primary_monitor());
  EXPECT_TRUE(handle.available_monitors().empty());
}

TEST(WindowShell, TheLoopEndsWithZeroWhenTheLastWindowCloses) {
  AppBuilder builder;
  builder.setup([](AppHandle app) -> Status<> {
    for (const char* label : {"main", "board"}) {
      if (auto built = app.window(label, "https://till.test/").build(); !built) return err(built.error());
    }
    return ok_unit;
  });
  auto app = headless_app(std::move(builder));
  auto handle = app.handle();
  // -1 stands for "still running" and can't be mistaken for the 0 that a normal end gives.
  std::atomic<int> code{-1};
  // The thread that calls `run` plays the main thread here, setup hook included, which leaves the
  // test's own thread free to act as the user and to watch.
  std::thread loop([&] { code = app.run(); });

  ASSERT_TRUE(headless::wait_until(handle, [&] { return headless::windows(handle).size() == 2; }));
  headless::close_by_user(handle, "main");
  ASSERT_TRUE(headless::wait_until(handle, [&] { return !handle.get_window("main"); }));
  EXPECT_EQ(code.load(), -1);  // `board` keeps the program running

  headless::close_by_user(handle, "board");
  loop.join();
  EXPECT_EQ(code.load(), 0);

  // After the loop has ended a worker's query is answered with an error, not a hang.
  Result<std::optional<MonitorInfo>> late = std::optional<MonitorInfo>();
  // The handle is made straight from the backend, as no window is left to look up. `late` starts
  // as a success, so the check below passes only if the query replaced it with an error.
  std::thread([&] { late = Window(handle.backend(), "board").current_monitor(); }).join();
  EXPECT_FALSE(late.ok());
}

TEST(WindowShell, AFailedSetupStepEndsTheRunWith101AndItsMessage) {
  AppBuilder builder;
  builder.setup([](AppHandle) -> Status<> { return err("no room for the window"); });
  auto app = headless_app(std::move(builder));
  testing::internal::CaptureStderr();
  EXPECT_EQ(app.run(), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to setup app: error encountered during setup hook: no room for the window\n");
}

// Records the settings it is given and then refuses them. It keeps a reference to the caller's
// JSON, which must therefore outlive the plugin.
class RefusingPlugin final : public Plugin {
 public:
  explicit RefusingPlugin(capabilities::Json& seen) : seen_(seen) {}
  std::string name() const override { return "updater"; }
  Status<> setup(AppHandle, const capabilities::Json& settings) override {
    seen_ = settings;
    return err("endpoint is not https");
  }
  bool handle(const std::string&, CommandCall&) override { return false; }

 private:
  capabilities::Json& seen_;
};

TEST(WindowShell, APluginThatRefusesItsSettingsStopsTheBuild) {
  auto context = empty_context();
  // Settings are filed under the plugin's name, so this key has to equal what `name()` returns.
  context.settings.plugins["updater"] = {{"endpoints", {"http://till.test/latest.json"}}};
  // Declared before the builder, and so destroyed after the plugin that refers to it.
  capabilities::Json seen;
  AppBuilder builder;
  builder.plugin(std::make_unique<RefusingPlugin>(seen));
  auto app = builder.build(std::move(context), BackendKind::Headless);
  ASSERT_FALSE(app.ok());
  EXPECT_EQ(app.error(), "plugin `updater` could not be set up: endpoint is not https");
  // The plugin was handed its own section, not the whole settings object.
  EXPECT_EQ(seen["endpoints"][0], "http://till.test/latest.json");
}

}  // namespace
}  // namespace till::shell
