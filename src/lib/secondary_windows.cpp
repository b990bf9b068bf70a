/*
 * Opens, moves and closes the two vendor windows on the till's secondary monitors.
 * open_secondary_window drives the work: a window that exists is moved on, closed or left alone,
 * and a missing one is built hidden, placed and then shown. Windows and monitors are asked for
 * from the shell on each call, and monitors are told apart by position. Each spec names the
 * other's label, which lets a new window avoid the monitor already taken.
 */
#include "src/lib/secondary_windows.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "build_settings.h"
#include "support/url.h"

namespace till::app {

using shell::MonitorInfo;

namespace {

// Monitors are the same monitor exactly when their positions are equal.
bool same_monitor(const MonitorInfo& a, const MonitorInfo& b) { return a.position == b.position; }

}  // namespace

SecondaryWindowSpec customer_display_spec() {
  return {"cfd", "board", std::string(build::vendor_origin) + "/customer-display",
          "Customer display \u00b7 Vantrelo", 1024.0, 768.0};
}

// The two labels mirror those in customer_display_spec. If a label changes in one spec alone, the
// other window is no longer found and its monitor is not avoided.
SecondaryWindowSpec floor_board_spec() {
  return {"board", "cfd", std::string(build::vendor_origin) + "/floor-board",
          "Floor board \u00b7 Vantrelo", 1280.0, 800.0};
}

std::vector<MonitorInfo> secondary_monitors(const shell::AppHandle& app) {
  const std::optional<MonitorInfo> primary = app.primary_monitor();
  // Without a primary, the monitors cannot be divided, so none counts as secondary: autostart then
  // opens nothing, and cycling closes the window.
  if (!primary) return {};
  std::vector<MonitorInfo> monitors = app.available_monitors();
  std::erase_if(monitors, [&](const MonitorInfo& m) { return same_monitor(m, *primary); });
  return monitors;
}

std::optional<MonitorInfo> pick_target_monitor(const shell::AppHandle& app,
                                               const std::string& other_label) {
  const std::vector<MonitorInfo> monitors = secondary_monitors(app);
  std::optional<MonitorInfo> avoid;
  if (const auto other = app.get_window(other_label)) {
    // If the query fails or reports no monitor, avoid stays empty and the first secondary monitor
    // is used.
    if (auto current = other->current_monitor(); current.ok()) avoid = std::move(*current);
  }
  if (monitors.empty()) return std::nullopt;
  if (avoid) {
    // With secondary monitors at x = 1920 and x = 3840 and the other window at 1920, this picks
    // 3840. With 1920 alone, nothing is free and the windows share it.
    const auto free = std::find_if(monitors.begin(), monitors.end(),
                                   [&](const MonitorInfo& m) { return !same_monitor(m, *avoid); });
    if (free != monitors.end()) return *free;
  }
  return monitors.front();
}

void cycle_or_close_window(const shell::AppHandle& app, const shell::Window& window) {
  const std::vector<MonitorInfo> monitors = secondary_monitors(app);
  const auto close = [&] { (void)window.close(); };
  if (monitors.size() < 2) return close();

  const auto current = window.current_monitor();
  if (!current.ok() || !current->has_value()) return close();

  const auto here = std::find_if(monitors.begin(), monitors.end(),
                                 [&](const MonitorInfo& m) { return same_monitor(m, **current); });
  // There is no wrap-around: with monitors at 1920 and 3840, one call moves the window from 1920
  // to 3840, the next closes it, and the one after opens it again.
  if (here == monitors.end() || std::next(here) == monitors.end()) return close();

  // Leave full-screen first so that the window can move at all.
  (void)window.set_fullscreen(false);
  (void)window.set_position(std::next(here)->position);
  (void)window.set_fullscreen(true);
  (void)window.set_focus();
}

void open_secondary_window(const SecondaryWindowSpec& spec, const shell::CommandCall& call) {
  const auto autostart_arg = shell::read_optional_bool(call, "autostart");
  if (!autostart_arg.ok()) return call.reply.reject(autostart_arg.error());
  const bool autostart = autostart_arg->value_or(false);
  const shell::AppHandle& app = call.app;

  if (const auto window = app.get_window(spec.label)) {
    // An autostart call leaves a window that is already open where it is, so repeating the call
    // neither moves nor closes it.
    if (!autostart) cycle_or_close_window(app, *window);
    return call.reply.resolve(nullptr);
  }
  // Only autostart gives up here. A call without it goes on and opens a plain window even on a
  // till with a single monitor.
  if (autostart && secondary_monitors(app).empty()) return call.reply.resolve(nullptr);

  const auto page = support::parse_url(spec.page);
  if (!page.ok()) return call.reply.reject("bad url");

  const std::optional<MonitorInfo> target = pick_target_monitor(app, spec.other_label);
  // Built hidden because position and full-screen are set afterwards; a visible window would first
  // appear elsewhere at its inner size.
  auto built = app.window(spec.label, page->href)
                   .title(spec.title)
                   .inner_size(spec.inner_width, spec.inner_height)
                   .visible(false)
                   .build();
  if (!built.ok()) return call.reply.reject(std::move(built).error());
  const shell::Window& window = *built;

  if (target) {
    (void)window.set_position(target->position);
    (void)window.set_fullscreen(true);
  }
  (void)window.show();
  (void)window.set_focus();
  // Sent even if placing or showing the window failed, since those results are dropped; only a
  // failed build rejects the call at this stage.
  call.reply.resolve(nullptr);
}

}  // namespace till::app
