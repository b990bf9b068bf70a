// What the command tests share: a headless application, calls made as the channel makes
// them, and their answers caught from whichever thread gives them.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "capabilities/app_context.h"
#include "shell/command.h"
#include "shell/headless.h"
#include "shell/shell.h"

namespace till::app::testing {

// A context with only what the commands read: the package version.
inline capabilities::AppContext context_with_version(std::string_view version) {
  capabilities::AppContext context{{}, {}, {}, {}, {}, {}, capabilities::AssetTable({})};
  context.package.version = semver::parse(version).value();
  return context;
}

inline shell::App headless_app(capabilities::AppContext context = context_with_version("0.1.32")) {
  auto app = shell::AppBuilder().build(std::move(context), shell::BackendKind::Headless, {"till"});
  if (!app.ok()) throw std::runtime_error(app.error());
  return std::move(app.value());
}

// The one answer of a call, and the thread it came from.
class Answer {
 public:
  shell::ReplyHandle handle() {
    return shell::ReplyHandle([state = state_](shell::Reply reply) {
      std::lock_guard lock(state->mutex);
      state->reply = std::move(reply);
      state->thread = std::this_thread::get_id();
      ++state->count;
    });
  }
  bool given() const {
    std::lock_guard lock(state_->mutex);
    return state_->reply.has_value();
  }
  int count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }
  std::optional<shell::Reply> reply() const {
    std::lock_guard lock(state_->mutex);
    return state_->reply;
  }
  std::thread::id thread() const {
    std::lock_guard lock(state_->mutex);
    return state_->thread;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<shell::Reply> reply;
    std::thread::id thread;
    int count = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline shell::CommandCall make_call(const shell::AppHandle& app, std::string name,
                                    shell::CommandArgs args, Answer& answer) {
  return shell::CommandCall{std::move(name), std::move(args), "main", "main", app, answer.handle()};
}

}  // namespace till::app::testing
