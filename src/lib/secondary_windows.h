// The floor board and the customer display: vendor pages shown full-screen on the till's
// secondary monitors. One command opens its window, moves it on to the next secondary
// monitor, and closes it after the last. Nothing is remembered between calls: windows are
// found by label and monitors are asked for anew every time.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/shell.h"

namespace till::app {

struct SecondaryWindowSpec {
  std::string label;
  std::string other_label;  // the other secondary window, whose monitor a new window avoids
  std::string page;         // absolute address of the vendor's page
  std::string title;
  double inner_width = 0;   // logical pixels; matters only while not full-screen
  double inner_height = 0;
};

SecondaryWindowSpec customer_display_spec();
SecondaryWindowSpec floor_board_spec();

// Every monitor but the primary one, in the system's order; empty when there is no primary.
std::vector<shell::MonitorInfo> secondary_monitors(const shell::AppHandle& app);

// Where a newly opened window goes: the first secondary monitor that does not hold the
// window labelled `other_label`; the first one when all do; none without secondary monitors.
std::optional<shell::MonitorInfo> pick_target_monitor(const shell::AppHandle& app,
                                                      const std::string& other_label);

// Moves an open window to the next secondary monitor, or closes it when it is on the last
// one, on none of them, or when there is no next one. Window failures are dropped.
void cycle_or_close_window(const shell::AppHandle& app, const shell::Window& window);

// One call of open_floor_board or open_customer_display; answers the call. Runs on a worker
// of the async runtime.
void open_secondary_window(const SecondaryWindowSpec& spec, const shell::CommandCall& call);

}  // namespace till::app
