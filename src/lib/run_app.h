// Start-up: configures the shell with the program's pieces, builds the application context on
// a start-up thread of its own, builds the application and runs it.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "capabilities/app_context.h"
#include "shell/shell.h"
#include "src/lib/setup_app.h"

namespace till::app {

// What start-up is made of. The program takes the defaults; tests replace pieces.
struct Startup {
  shell::BackendKind backend = shell::BackendKind::Platform;
  std::size_t context_stack_size = 8 * 1024 * 1024;
  std::function<capabilities::AppContext(capabilities::AssetTable)> build_context = capabilities::build_app_context;
  shell::SetupStep setup = setup_app;
  std::vector<std::string> process_args;  // handed to the shell; start-up reads none of them
};

// Returns the process's exit code: 0 once the last window has closed, 101 after a fatal
// start-up failure, whose message has gone to the standard error stream.
int run_app(Startup startup = {});

}  // namespace till::app
