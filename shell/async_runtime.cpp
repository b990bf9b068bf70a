#include "shell/async_runtime.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace till::shell {
namespace {

std::atomic<bool> started{false};

asio::thread_pool& runtime() {
  // One per process and never torn down: detached tasks (an update check waiting on the
  // network) may still run when the process ends, and joining them would hold the exit.
  static asio::thread_pool* pool = [] {
    started.store(true);
    return new asio::thread_pool(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return *pool;
}

}  // namespace

void spawn_detached(std::function<void()> task) { asio::post(runtime(), std::move(task)); }

void spawn_blocking_detached(std::function<void()> task) {
  runtime();  // the runtime exists from the first task on, whichever kind
  try {
    std::thread(task).detach();
  } catch (const std::system_error&) {
    // No thread to be had: a worker is better than not running the task at all.
    spawn_detached(std::move(task));
  }
}

bool async_runtime_started() { return started.load(); }

}  // namespace till::shell
