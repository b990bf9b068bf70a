/*
 * Runs the till's start-up, mostly on the headless backend, and checks the order of its steps, the
 * window it opens, and the exit code and message of its fatal failures. headless_startup makes a
 * Startup whose callbacks write into a Journal owned by the test, and the test reads that Journal
 * once the update task has counted itself or run_app has returned. A successful run_app lasts
 * until main is closed, so it gets a thread of its own, while failures that must end a process are
 * run in a child.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "shell/async_runtime.h"
#include "shell/backend.h"
#include "shell/headless.h"
#include "src/lib/run_app.h"
#include "src/lib/setup_app.h"
#include "support/process.h"

namespace till::app {
namespace {

using shell::AppHandle;
namespace headless = shell::headless;

// The smallest context an app can be built from: no settings, plugins or assets, for the case that
// needs an app handle without a whole start-up.
capabilities::AppContext small_context() {
  return capabilities::AppContext{.settings = {}, .package = {}, .acl = {}, .capabilities = {},
                                  .default_window_icon = {}, .global_script_api = {},
                                  .assets = capabilities::AssetTable({})};
}

// What happened during one headless run, in the order it happened.
struct Journal {
  // Held only while note appends. The tests read events without it, after the update task was
  // counted or run_app returned.
  std::mutex mutex;
  std::vector<std::string> events;
  std::thread::id context_thread;
  // Starts at a count the test does not expect, so a setup that never ran cannot pass for one that
  // found 0 windows.
  std::size_t windows_at_setup = 99;
  // Empty until setup runs, and an empty optional is not equal to false, so a skipped setup fails
  // the comparison too.
  std::optional<bool> runtime_at_setup;
  std::optional<AppHandle> app;
  std::atomic<bool> update_task_saw_main{false};
  std::atomic<int> update_tasks{0};

  void note(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
};

// The callbacks keep a reference to the journal, so it must outlive the run. before_window runs
// after the journal entries and before the window is opened, which lets a test make that step
// fail.
Startup headless_startup(Journal& journal, std::function<void(AppHandle)> before_window = {}) {
  Startup startup;
  startup.backend = shell::BackendKind::Headless;
  startup.build_context = [&journal](capabilities::AssetTable assets) {
    journal.context_thread = std::this_thread::get_id();
    journal.note("context built");
    return capabilities::build_app_context(std::move(assets));
  };
  startup.setup = [&journal, before_window](AppHandle app) {
    journal.note("setup");
    journal.windows_at_setup = headless::windows(app).size();
    journal.runtime_at_setup = shell::async_runtime_started();
    journal.app = app;
    if (before_window) before_window(app);
    // The result of opening the window is the result of setup, so a failed build reaches run_app
    // as a setup error.
    return open_till_window(app, till_url(), [&journal](AppHandle clone) {
      journal.update_task_saw_main = clone.get_window("main").has_value();
      // Counted last: the test polls this counter and then reads the flag set above.
      ++journal.update_tasks;
    });
  };
  return startup;
}

TEST(Startup, BuildsTheContextOnceOnItsOwnThreadThenOpensOnlyMainAndStartsTheUpdateTask) {
  Journal journal;
  std::atomic<int> code{-1};
  std::thread main_thread([&] { code = run_app(headless_startup(journal)); });

  // Polls up to 5000 times with 2 ms between, so a start-up that hangs is given up after about ten
  // seconds.
  for (int waited = 0; journal.update_tasks.load() == 0 && waited < 5000; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(journal.update_tasks.load(), 1);
  const AppHandle app = *journal.app;

  EXPECT_EQ(journal.events, (std::vector<std::string>{"context built", "setup"}));
  // Compared before the join, because a joined thread no longer reports the id it ran under.
  EXPECT_NE(journal.context_thread, main_thread.get_id());
  EXPECT_EQ(journal.windows_at_setup, 0u);
  EXPECT_EQ(journal.runtime_at_setup, false);  // start-up itself runs nothing on the runtime
  EXPECT_TRUE(journal.update_task_saw_main);

  const auto& plugins = app.backend()->state().plugins;
  ASSERT_EQ(plugins.size(), 1u);
  EXPECT_EQ(plugins[0]->name(), "updater");

  auto windows = headless::windows(app);
  ASSERT_EQ(windows.size(), 1u);
  const auto& main = windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, till_url());
  // The first status title was given before the window was built: it never had another.
  EXPECT_EQ(main.titles, (std::vector<std::string>{"Vantrelo Till — checking for updates…"}));
  EXPECT_EQ(main.inner_size, (std::pair{1280.0, 800.0}));
  EXPECT_TRUE(main.maximized);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.fullscreen);

  // Closing main lets run_app return. The code starts at -1, so the 0 below can only have come
  // from run_app.
  headless::close_by_user(app, "main");
  main_thread.join();
  EXPECT_EQ(code.load(), 0);
  EXPECT_EQ(journal.update_tasks.load(), 1);  // a closed main is not reopened, setup ran once
}

TEST(Startup, NoUpdateTaskWhenMainCannotBeBuilt) {
  Journal journal;
  testing::internal::CaptureStderr();
  // The hook makes window building fail after setup has stored the app handle, which is why the
  // windows can still be listed afterwards.
  const int code = run_app(headless_startup(journal, [](AppHandle app) { headless::fail_builds(app, "out of windows"); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to setup app: error encountered during setup hook: out of windows\n");
  EXPECT_EQ(code, 101);
  EXPECT_TRUE(headless::windows(*journal.app).empty());
  // A started task would have been handed to the runtime before setup returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(journal.update_tasks.load(), 0);
}

// Each fatal start-up failure, in a child process: exit code 101 and its message.
TEST(StartupDeathTest, FatalFailuresEndWith101AndTheirMessage) {
  // In this style the child runs the test program again up to the death test in question, instead
  // of carrying on from a fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_EXIT needs the process to end, so the value run_app returns is made the exit code.
  auto run = [](Startup startup) { std::exit(run_app(std::move(startup))); };

  Startup huge_stack;
  huge_stack.backend = shell::BackendKind::Headless;
  // 2^62 bytes is more than a process can map, so creating the context thread fails. The expected
  // message names 8MiB whatever size was asked for.
  huge_stack.context_stack_size = std::size_t{1} << 62;
  EXPECT_EXIT(run(huge_stack), testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)\n$");

  Startup throwing;
  throwing.backend = shell::BackendKind::Headless;
  // Thrown on the context thread, yet the run must still end with 101 and both lines below rather
  // than with an abort.
  throwing.build_context = [](capabilities::AssetTable) -> capabilities::AppContext {
    throw std::runtime_error("manifest table is corrupt");
  };
  EXPECT_EXIT(run(throwing), testing::ExitedWithCode(101),
              "^thread 'create-context' failed: manifest table is corrupt\n"
              "the generated application context failed during creation\n$");

  Startup plain_http;
  plain_http.backend = shell::BackendKind::Headless;
  plain_http.build_context = [](capabilities::AssetTable assets) {
    auto context = capabilities::build_app_context(std::move(assets));
    // Only the endpoint differs from the real context: a plain http address must stop the updater
    // plugin from being set up.
    context.settings.plugins["updater"]["endpoints"] = {"http://www.vantrelo.io/downloads/latest.json"};
    return context;
  };
  EXPECT_EXIT(run(plain_http), testing::ExitedWithCode(101),
              "^error while running Vantrelo Till: plugin `updater` could not be set up: .+\n$");

  // Keeps the default backend, unlike the cases above, because only a real one needs a display.
  // The variables are removed in the child, so the parent keeps its environment.
  Startup no_display;
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        run(no_display);
      },
      testing::ExitedWithCode(101), "^error while running Vantrelo Till: the display could not be opened\n$");

  auto app = shell::AppBuilder().build(small_context(), shell::BackendKind::Headless);
  ASSERT_TRUE(app.ok());
  // A relative address ends the process inside open_till_window instead of coming back as an
  // error, so there is no result to look at.
  EXPECT_EXIT((void)open_till_window(app->handle(), "/checkout", {}), testing::ExitedWithCode(101),
              "^TILL_URL must be a valid absolute URL: relative URL without a base\n$");
  EXPECT_TRUE(headless::windows(app->handle()).empty());
}

TEST(Startup, TheProgramWithoutADisplayWritesOneMessageAndEndsWith101) {
  // Started without a shell, so that a build folder with blanks in its path works too.
  auto child = support::run_with_pipes("env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", TILL_BINARY}, "");
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_EQ(child->exit_code, 101);
  EXPECT_EQ(child->standard_output, "");
  EXPECT_EQ(child->standard_error, "error while running Vantrelo Till: the display could not be opened\n");
}

}  // namespace
}  // namespace till::app
