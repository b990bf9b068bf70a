// The setup step: opens the till window `main` on the till page and starts the update task.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "support/result.h"

namespace till::app {

// The till page: the vendor's checkout page.
std::string till_url();

// A task started once `main` exists, on a thread of the async runtime that is kept for waiting
// (it never holds a worker); it gets a clone of the handle.
using UpdateTask = std::function<void(shell::AppHandle)>;

// The setup step that start-up registers: open_till_window on till_url() with the update check.
Status<> setup_app(shell::AppHandle app);

// Opens `main` on `url` (1280 × 800 logical, maximized, the first status title set before
// it is built), then starts `update_task` detached. An address that is not an absolute URL
// ends the process with exit code 101; a window that cannot be built is returned as the
// error, and then no update task starts.
Status<> open_till_window(shell::AppHandle app, std::string_view url, UpdateTask update_task);

}  // namespace till::app
