// Test-facing control of the headless backend: windows, monitors and the event loop kept in
// memory. Every function may be called from any thread; each takes the handle of an
// application built with BackendKind::Headless.
//
// Two ways to drive the event loop:
//   - run it: `std::thread loop([&] { code = app.run(); });` (run() runs the setup step first),
//     then wait_until(...); end it by closing the last window (close_by_user): run() returns 0;
//   - step it: never call run(); the thread that built the app is the main thread, and
//     run_pending() / pump_until() run what workers have queued for it, on the calling thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/channel/channel.h"
#include "shell/shell.h"

namespace till::shell::headless {

struct WindowState {
  std::string label;
  std::string url;
  std::string title;                        // empty until a title is given
  std::vector<std::string> titles;          // every title the window has had, in order
  std::pair<double, double> inner_size{800.0, 600.0};  // logical pixels; the shell's default
  PhysicalPosition position;                // where the window system put it, or the last set position
  bool maximized = false;
  bool fullscreen = false;
  bool visible = false;
  bool focused = false;
  std::vector<std::string> channel_scripts;  // what the channel ran in the page's channel world
};

// Replaces the monitors; `primary` indexes `monitors` (none: no primary monitor).
// A new application has one 1920 × 1080 monitor at (0, 0), primary.
void set_monitors(const AppHandle& app, std::vector<MonitorInfo> monitors, std::optional<std::size_t> primary);
// A monitor at (x, y) of the given physical size, its work area the whole monitor.
MonitorInfo monitor_at(std::int32_t x, std::int32_t y, std::uint32_t width = 1920, std::uint32_t height = 1080);

std::vector<WindowState> windows(const AppHandle& app);  // in opening order
std::optional<WindowState> window(const AppHandle& app, std::string_view label);

// The user closes the window; it happens on the main thread like any window event.
void close_by_user(const AppHandle& app, std::string_view label);
// Every later window build fails with `error` (none: builds succeed again).
void fail_builds(const AppHandle& app, std::optional<std::string> error);
// Whether the shell's clean-up before exit has run.
bool cleanup_ran(const AppHandle& app);

// A page call as the engine hands it to the channel: a request on the command-request road,
// or a message on the message road (the labels name the calling window). It is handled on
// the main thread: at once when called there, else when the loop comes to it. Replies on the
// message road show in the window's channel_scripts.
void send_request(const AppHandle& app, channel::Request request, channel::Respond respond);
void send_message(const AppHandle& app, channel::Message message);

// Runs the tasks queued for the main thread, on the calling thread, which becomes the main
// thread; returns how many ran.
std::size_t run_pending(const AppHandle& app);
// While the loop runs on another thread: waits until `done` holds; false on time-out.
bool wait_until(const AppHandle& app, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
// While the loop is not run: runs the queued tasks on the calling thread (the main thread)
// until `done` holds; false on time-out.
bool pump_until(const AppHandle& app, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace till::shell::headless
