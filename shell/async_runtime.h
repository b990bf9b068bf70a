// The async runtime: a pool of worker threads, one per processor, made on first use.
#pragma once
#include <functional>

namespace till::shell {

// Starts `task` on a worker of the runtime and returns at once; nobody waits for the task.
void spawn_detached(std::function<void()> task);

// Starts `task` on a thread of its own, never on a worker, and returns at once: for a task that
// spends its time waiting (on the network), so that it holds back no other task however few
// workers there are.
void spawn_blocking_detached(std::function<void()> task);

// Whether the runtime's workers have been made in this process.
bool async_runtime_started();

}  // namespace till::shell
