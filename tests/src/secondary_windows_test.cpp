/*
 * Checks how the two page commands open, move and close the customer display and the floor board
 * on the monitors beside the primary one. A command is dispatched on the main thread and carried
 * out by a task on another thread, whose window operations wait until the main thread serves them
 * in `pump_until`. The headless backend keeps the window state that the checks read. What a call
 * does depends on the monitors set beforehand and on windows left open by earlier calls, so the
 * order of steps within a test matters.
 */
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "receipts/spooler_fake.h"
#include "src/lib/dispatch.h"
#include "src/lib/secondary_windows.h"
#include "tests/src/command_test_support.h"

namespace till::app {
namespace {

using shell::Json;
using shell::MonitorInfo;
using shell::PhysicalPosition;
using shell::headless::monitor_at;
using testing::Answer;

const PhysicalPosition primary_position{0, 0};
// The secondary monitors M1, M2, M3, in the system's order after the primary one.
const std::vector<PhysicalPosition> secondary_positions = {{1920, 0}, {3840, 0}, {-1920, 0}};

class SecondaryWindows : public ::testing::Test {
 protected:
  SecondaryWindows() {
    // Tests give this window the focus to see whether a later command takes it away again. The
    // check is an `EXPECT` because an `ASSERT` returns from its function, which a constructor does
    // not allow.
    EXPECT_TRUE(app().window("main", std::string(build::vendor_origin) + "/checkout").build().ok());
  }

  shell::AppHandle app() const { return app_.handle(); }

  // A primary monitor and `count` secondary ones.
  void use_secondary_monitors(std::size_t count) {
    // The primary monitor goes in first, so index 0 names it in the call below. `count` may be at
    // most 3, the length of `secondary_positions`.
    std::vector<MonitorInfo> monitors = {monitor_at(primary_position.x, primary_position.y)};
    for (std::size_t i = 0; i < count; ++i) {
      monitors.push_back(monitor_at(secondary_positions[i].x, secondary_positions[i].y, 1280, 1024));
    }
    shell::headless::set_monitors(app(), monitors, 0);
  }

  // One command call as the page makes it: dispatched on this (main) thread, then the main
  // thread serves the task's window operations until the task has answered.
  shell::Reply command(const std::string& name, shell::CommandArgs args) {
    Answer answer;
    auto call = testing::make_call(app(), name, std::move(args), answer);
    EXPECT_TRUE(dispatch_command(call, spooler_));
    EXPECT_TRUE(shell::headless::pump_until(app(), [&] { return answer.given(); }));
    shell::headless::run_pending(app());  // what the task handed over without waiting
    EXPECT_EQ(answer.count(), 1);
    return answer.reply().value_or(shell::Reply{false, "no answer"});
  }
  shell::Reply command(const std::string& name, Json args = Json::object()) {
    return command(name, shell::CommandArgs(std::move(args)));
  }

  // Serves for calls that move, close or leave the window too, since these are answered with
  // success and null just like an opening.
  void open_cfd(Json args = Json::object()) {
    const shell::Reply reply = command("open_customer_display", std::move(args));
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(reply.value, Json(nullptr));
  }

  std::optional<shell::headless::WindowState> cfd() const { return shell::headless::window(app(), "cfd"); }
  std::optional<shell::headless::WindowState> board() const {
    return shell::headless::window(app(), "board");
  }

  shell::App app_ = testing::headless_app();
  receipts::FakeSpooler spooler_;
};

// The `ASSERT_TRUE` protects the reads through the optional; it ends this helper only, not the
// test that called it.
void expect_full_screen_on(const std::optional<shell::headless::WindowState>& window,
                           PhysicalPosition position) {
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->fullscreen);
  EXPECT_EQ(window->position, position);
  EXPECT_TRUE(window->visible);
}

TEST_F(SecondaryWindows, EachCommandOpensItsOwnWindowOnTheVendorsPage) {
  use_secondary_monitors(2);
  open_cfd();
  ASSERT_TRUE(cfd());
  EXPECT_EQ(cfd()->url, std::string(build::vendor_origin) + "/customer-display");
  // `\xC2\xB7` is the middle dot in UTF-8.
  EXPECT_EQ(cfd()->title, "Customer display \xC2\xB7 Vantrelo");
  // The size requested for the normal window is kept in the state even though the window is
  // full-screen on M1 here.
  EXPECT_EQ(cfd()->inner_size, (std::pair{1024.0, 768.0}));

  EXPECT_TRUE(command("open_floor_board").ok);
  ASSERT_TRUE(board());
  EXPECT_EQ(board()->url, std::string(build::vendor_origin) + "/floor-board");
  EXPECT_EQ(board()->title, "Floor board \xC2\xB7 Vantrelo");
  EXPECT_EQ(board()->inner_size, (std::pair{1280.0, 800.0}));
  EXPECT_TRUE(board()->focused);
  EXPECT_FALSE(cfd()->focused);
}

// Repeated calls without autostart walk the window along the secondary monitors, close it
// after the last, and open it again on M1.
TEST_F(SecondaryWindows, RepeatedCallsOpenMoveCloseAndReopen) {
  // For a count of 2 the calls open the window on M1, move it to M2, close it, open it on M1 again
  // and, with autostart false, move it to M2.
  for (std::size_t count = 0; count <= 3; ++count) {
    SCOPED_TRACE("secondary monitors: " + std::to_string(count));
    use_secondary_monitors(count);
    // One application serves all the rounds, so each must begin with the window closed.
    ASSERT_FALSE(cfd());

    open_cfd();
    if (count == 0) {
      // Nowhere to go full-screen: a normal window where the window system puts it.
      ASSERT_TRUE(cfd());
      EXPECT_FALSE(cfd()->fullscreen);
      EXPECT_TRUE(cfd()->visible);
      EXPECT_TRUE(cfd()->focused);
      EXPECT_EQ(cfd()->inner_size, (std::pair{1024.0, 768.0}));
    } else {
      expect_full_screen_on(cfd(), secondary_positions[0]);
      EXPECT_TRUE(cfd()->focused);
    }
    // Runs count - 1 times: for 3 it visits M2 and M3. For 0 and 1 it does not run at all, and the
    // call after it closes the window straight away.
    for (std::size_t next = 1; next < count; ++next) {
      // Takes the focus away first, so the check after the move proves that the window was given
      // it anew.
      ASSERT_TRUE(app().get_window("main")->set_focus().ok());
      open_cfd();
      expect_full_screen_on(cfd(), secondary_positions[next]);
      EXPECT_TRUE(cfd()->focused);
    }
    open_cfd();
    EXPECT_FALSE(cfd());

    if (count == 0) continue;
    open_cfd();
    expect_full_screen_on(cfd(), secondary_positions[0]);
    open_cfd({{"autostart", false}});  // false counts as not set
    // With one secondary monitor M1 is also the last, so the call closed the window; with more it
    // moved on to M2.
    if (count == 1) {
      EXPECT_FALSE(cfd());
      continue;
    }
    expect_full_screen_on(cfd(), secondary_positions[1]);
    // The user closes it; the next call (with the next count) opens it as new.
    shell::headless::close_by_user(app(), "cfd");
    shell::headless::run_pending(app());
    ASSERT_FALSE(cfd());
  }
}

TEST_F(SecondaryWindows, AutostartOnlyOpensAClosedWindowWhenThereIsASecondaryMonitor) {
  for (std::size_t count = 0; count <= 3; ++count) {
    SCOPED_TRACE("secondary monitors: " + std::to_string(count));
    use_secondary_monitors(count);

    open_cfd({{"autostart", true}});
    // `open_cfd` has already checked for success, so having nothing to open is not reported as an
    // error.
    if (count == 0) {
      EXPECT_FALSE(cfd());
      continue;
    }
    expect_full_screen_on(cfd(), secondary_positions[0]);

    // Open already: not moved, not focused, not closed.
    ASSERT_TRUE(app().get_window("main")->set_focus().ok());
    open_cfd({{"autostart", true}});
    expect_full_screen_on(cfd(), secondary_positions[0]);
    EXPECT_FALSE(cfd()->focused);

    // Closed directly, because another autostart call would leave the window open for the next
    // round.
    ASSERT_TRUE(app().get_window("cfd")->close().ok());
  }
}

TEST_F(SecondaryWindows, AnOpenWindowWithoutSecondaryMonitorsIsClosedAndAutostartLeavesIt) {
  use_secondary_monitors(0);
  open_cfd();
  open_cfd({{"autostart", true}});
  ASSERT_TRUE(cfd());
  // Null counts as not set, so this is a plain call, and with no monitor to move on to it closes
  // the window.
  open_cfd({{"autostart", nullptr}});
  EXPECT_FALSE(cfd());
}

TEST_F(SecondaryWindows, ANewWindowAvoidsTheOtherWindowsMonitor) {
  struct Case {
    std::size_t monitors;
    std::size_t cfd_on;    // index into the secondary monitors
    std::size_t board_on;  // where the floor board opens
  };
  // The floor board takes the first secondary monitor that the customer display is not on. In `{2,
  // 1, 0}` the display is on M2, so the board opens on M1; in `{1, 0, 0}` there is only M1 and the
  // two share it.
  for (const Case& c : {Case{1, 0, 0}, Case{2, 0, 1}, Case{2, 1, 0}, Case{3, 0, 1}, Case{3, 1, 0},
                        Case{3, 2, 0}}) {
    SCOPED_TRACE(std::to_string(c.monitors) + " monitors, customer display on M" +
                 std::to_string(c.cfd_on + 1));
    use_secondary_monitors(c.monitors);
    // Makes `cfd_on` + 1 calls: the first opens the window on M1 and every further one moves it on
    // by one.
    for (std::size_t step = 0; step <= c.cfd_on; ++step) open_cfd();
    expect_full_screen_on(cfd(), secondary_positions[c.cfd_on]);

    EXPECT_TRUE(command("open_floor_board", {{"autostart", true}}).ok);
    expect_full_screen_on(board(), secondary_positions[c.board_on]);

    ASSERT_TRUE(app().get_window("cfd")->close().ok());
    ASSERT_TRUE(app().get_window("board")->close().ok());
  }
}

TEST_F(SecondaryWindows, AMoveDoesNotAvoidTheOtherWindow) {
  use_secondary_monitors(2);
  open_cfd();  // M1
  EXPECT_TRUE(command("open_floor_board").ok);  // M2
  open_cfd();  // moves on to M2, beside the floor board
  // Both windows end at 3840,0: a move goes to the next monitor in order, whether or not it is
  // taken.
  expect_full_screen_on(cfd(), secondary_positions[1]);
  expect_full_screen_on(board(), secondary_positions[1]);
}

TEST_F(SecondaryWindows, AWindowOffTheSecondaryMonitorsIsClosed) {
  use_secondary_monitors(0);
  open_cfd();  // a normal window on the primary monitor
  ASSERT_TRUE(cfd());
  // The window stays on the primary monitor while secondary ones appear. Its place is not in their
  // list, so there is no next one, and the call closes it instead of moving it to M1.
  use_secondary_monitors(2);
  open_cfd();
  EXPECT_FALSE(cfd());

  // No primary monitor: no secondary monitors either, so an open window is closed and a new
  // one opens as a normal window.
  open_cfd();
  shell::headless::set_monitors(app(), {monitor_at(1920, 0), monitor_at(3840, 0)}, std::nullopt);
  open_cfd();
  EXPECT_FALSE(cfd());
  open_cfd();
  ASSERT_TRUE(cfd());
  EXPECT_FALSE(cfd()->fullscreen);
  // A plain call would close this window, as there is no secondary monitor to go to; autostart
  // leaves it open.
  open_cfd({{"autostart", true}});
  ASSERT_TRUE(cfd());
}

TEST_F(SecondaryWindows, BadAutostartIsRefusedAndNothingHappens) {
  use_secondary_monitors(2);
  const std::string refusal = "invalid args `autostart` for command `open_customer_display`: ";
  // Neither 1 nor the text "true" is converted to a boolean.
  for (const Json& value : {Json(1), Json("true"), Json::array(), Json::object()}) {
    const shell::Reply reply = command("open_customer_display", {{"autostart", value}});
    EXPECT_FALSE(reply.ok);
    ASSERT_TRUE(reply.value.is_string());
    EXPECT_TRUE(reply.value.get<std::string>().starts_with(refusal + "invalid type: ")) << reply.value;
    EXPECT_FALSE(cfd());
  }
  open_cfd();
  // Tried with the window open on M1: had 0 or "false" been read as false, the call would have
  // moved the window to M2.
  for (const Json& value : {Json(0), Json("false")}) {
    EXPECT_FALSE(command("open_customer_display", {{"autostart", value}}).ok);
    expect_full_screen_on(cfd(), secondary_positions[0]);
  }
  const shell::Reply bytes = command("open_customer_display", shell::CommandArgs(std::vector<std::uint8_t>{1}));
  EXPECT_EQ(bytes.value, Json(refusal + "command open_customer_display expected a value for key "
                                        "autostart but the IPC call used a bytes payload"));
  expect_full_screen_on(cfd(), secondary_positions[0]);
}

TEST_F(SecondaryWindows, BuildFailuresAndBadPagesAnswerWithTheirText) {
  use_secondary_monitors(1);
  // Lasts until it is cleared below, which must happen before the next part so that its error can
  // only come from the page.
  shell::headless::fail_builds(app(), "the window system is gone");
  const shell::Reply failed = command("open_floor_board");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, Json("the window system is gone"));
  EXPECT_FALSE(board());
  shell::headless::fail_builds(app(), std::nullopt);

  SecondaryWindowSpec spec = floor_board_spec();
  // The leading slash is missing here, and such a page is refused.
  spec.page = "floor-board";
  Answer answer;
  const auto call = testing::make_call(app(), "open_floor_board", Json::object(), answer);
  // Called directly, because the command would use its own unchanged spec. The answer is read
  // without any pumping, so the refusal has to be given before this call returns.
  open_secondary_window(spec, call);
  EXPECT_EQ(answer.reply()->value, Json("bad url"));
  EXPECT_FALSE(answer.reply()->ok);
  EXPECT_FALSE(board());
}

TEST_F(SecondaryWindows, TwoCallsInARowAreEachAnsweredLaterByTheirOwnTask) {
  use_secondary_monitors(2);
  Answer first;
  Answer second;
  auto cfd_call = testing::make_call(app(), "open_customer_display", Json::object(), first);
  auto board_call = testing::make_call(app(), "open_floor_board", Json::object(), second);
  EXPECT_TRUE(dispatch_command(cfd_call, spooler_));
  EXPECT_TRUE(dispatch_command(board_call, spooler_));
  // Building a window needs the main thread, which has not served them yet.
  EXPECT_FALSE(first.given());
  EXPECT_FALSE(second.given());

  // One pump serves both tasks. Their builds may reach the main thread in either order, so no
  // check depends on which was first.
  ASSERT_TRUE(shell::headless::pump_until(app(), [&] { return first.given() && second.given(); }));
  EXPECT_EQ(first.reply()->value, Json(nullptr));
  EXPECT_EQ(second.reply()->value, Json(nullptr));
  // The reply is given on the task's own thread, not on the one that dispatched the call and built
  // the window.
  EXPECT_NE(first.thread(), std::this_thread::get_id());
  EXPECT_NE(second.thread(), std::this_thread::get_id());
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(second.count(), 1);
  EXPECT_TRUE(cfd());
  EXPECT_TRUE(board());
}

TEST(SecondaryMonitorList, EveryMonitorButThePrimaryInTheSystemsOrder) {
  shell::App app = testing::headless_app();
  const auto positions = [&] {
    std::vector<PhysicalPosition> found;
    for (const MonitorInfo& monitor : secondary_monitors(app.handle())) found.push_back(monitor.position);
    return found;
  };
  MonitorInfo twin = monitor_at(0, 0, 800, 600);  // the primary's position: the same monitor
  twin.name = "twin";
  shell::headless::set_monitors(app.handle(),
                                {monitor_at(3840, 0), monitor_at(0, 0), twin, monitor_at(1920, 0),
                                 monitor_at(0, 1080)},
                                1);
  // Both entries at 0,0 drop out and the other three keep the order they were given in, which is
  // not sorted by x. The one at 0,1080 shares its x with the primary and stays, so both
  // coordinates are compared.
  EXPECT_EQ(positions(), (std::vector<PhysicalPosition>{{3840, 0}, {1920, 0}, {0, 1080}}));

  // Without a primary monitor the list is empty even though two monitors exist.
  shell::headless::set_monitors(app.handle(), {monitor_at(0, 0), monitor_at(1920, 0)}, std::nullopt);
  EXPECT_TRUE(positions().empty());
  shell::headless::set_monitors(app.handle(), {monitor_at(0, 0)}, 0);
  EXPECT_TRUE(positions().empty());
}

}  // namespace
}  // namespace till::app
