// Running one piece of work on a thread of its own, with a chosen stack size and name, and
// waiting for it: for work that needs a deeper stack than the caller's.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "support/result.h"

namespace till::support {

struct ThreadFailure {
  enum class Kind {
    NotStarted,  // the thread could not be created; `text` is the system's error text
    Failed,      // the work threw; `text` says what it threw
  };
  Kind kind;
  std::string text;
};

// Runs `work` on a new thread and waits for it to end. The name is cut to the 15 bytes that
// the system keeps.
Status<ThreadFailure> run_on_new_thread(std::string_view name, std::size_t stack_size,
                                        const std::function<void()>& work);

// The same, handing back what `work` returns.
template <typename F, typename T = std::invoke_result_t<F&>>
  requires(!std::is_void_v<T>)
Result<T, ThreadFailure> run_on_new_thread(std::string_view name, std::size_t stack_size, F&& work) {
  std::optional<T> value;
  auto status = run_on_new_thread(name, stack_size, std::function<void()>([&] { value.emplace(work()); }));
  if (!status) return Err<ThreadFailure>{std::move(status).error()};
  return std::move(*value);
}

}  // namespace till::support
