#include "src/lib/run_app.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include <pthread.h>

#include "support/os_error.h"

namespace till::app {
namespace {

// Stands in for the updater component until it lands: the one plugin, named "updater".
class UpdaterPlaceholder final : public shell::Plugin {
 public:
  std::string name() const override { return "updater"; }
  Status<> setup(shell::AppHandle, const capabilities::Json&) override { return ok_unit; }
  bool handle(const std::string&, shell::CommandCall&) override { return false; }
};

// Stands in for the dispatcher until it lands: handles no command.
bool dispatch_command_shim(shell::CommandCall&) { return false; }

// Runs `body` on a new thread with a stack of `stack_size` bytes and waits for it; the error
// is the system's text when the thread cannot be made.
template <typename T>
Result<T> run_on_thread(std::size_t stack_size, std::function<T()> body) {
  struct Job {
    std::function<T()> body;
    std::optional<T> result;
  } job{std::move(body), std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int code = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  if (code == 0) {
    code = pthread_create(&thread, &attributes, [](void* data) -> void* {
      auto* running = static_cast<Job*>(data);
      running->result = running->body();
      return nullptr;
    }, &job);
  }
  pthread_attr_destroy(&attributes);
  if (code != 0) return err(support::os_error_text(code));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 101;
}

}  // namespace

int run_app(Startup startup) {
  shell::AppBuilder builder;
  builder.plugin(std::make_unique<UpdaterPlaceholder>());
  builder.invoke_handler(dispatch_command_shim);
  builder.setup(std::move(startup.setup));

  // The context is built on a thread of its own with a large stack; a failure there is
  // caught on that thread and reported here.
  using Built = std::optional<capabilities::AppContext>;
  std::string failure;
  auto built = run_on_thread<Built>(
      startup.context_stack_size,
      [&failure, build = std::move(startup.build_context)]() -> Built {
        try {
          return build(capabilities::AssetTable::embedded());
        } catch (const std::exception& error) {
          failure = error.what();
        } catch (...) {
          failure = "unknown error";
        }
        return std::nullopt;
      });
  if (!built) return fatal("unable to create thread with 8MiB stack: " + built.error());
  if (!*built) {
    return fatal("the thread that builds the application context failed: " + failure +
                 "\nthe generated application context failed during creation");
  }

  auto app = builder.build(std::move(**built), startup.backend, std::move(startup.process_args));
  if (!app) return fatal("error while running Vantrelo Till: " + app.error());
  return app->run();
}

}  // namespace till::app
