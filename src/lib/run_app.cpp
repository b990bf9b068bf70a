#include "src/lib/run_app.h"

#include <cstdio>
#include <utility>

#include "src/lib/dispatch.h"
#include "src/lib/updater_plugin.h"
#include "support/thread.h"

namespace till::app {
namespace {

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 101;
}

}  // namespace

int run_app(Startup startup) {
  shell::AppBuilder builder;
  builder.plugin(std::make_unique<UpdaterPlugin>());
  builder.invoke_handler(dispatch_command_shim);
  builder.setup(std::move(startup.setup));

  // The context is built on a thread of its own with a large stack, and the main thread
  // waits for it.
  auto built = support::run_on_new_thread(
      "create-context", startup.context_stack_size,
      [build = std::move(startup.build_context)] { return build(capabilities::AssetTable::embedded()); });
  if (!built) {
    const auto& failure = built.error();
    if (failure.kind == support::ThreadFailure::Kind::NotStarted) {
      return fatal("unable to create thread with 8MiB stack: " + failure.text);
    }
    // The thread's own report already names the thread.
    return fatal(failure.text + "\nthe generated application context failed during creation");
  }

  auto app = builder.build(std::move(built.value()), startup.backend, std::move(startup.process_args));
  if (!app) return fatal("error while running Vantrelo Till: " + app.error());
  return app->run();
}

}  // namespace till::app
