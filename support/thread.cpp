/*
 * Runs a function on a fresh thread with a chosen stack size and waits for it to end. The caller
 * and the thread share one ThreadStart, through which an exception's text travels back.
 */
#include "support/thread.h"

#include <pthread.h>

#include <exception>

#include "support/os_error.h"

namespace till::support {
namespace {

// Lives on the caller's stack, and work points to the caller's function; both stay valid because
// the caller joins before returning.
struct ThreadStart {
  std::string name;
  const std::function<void()>* work;
  std::optional<std::string> failure;
};

void* thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  pthread_setname_np(pthread_self(), start->name.c_str());
  // Nothing may escape the thread: an exception here would end the whole process.
  try {
    (*start->work)();
  } catch (const std::exception& e) {
    start->failure = "thread '" + start->name + "' failed: " + e.what();
  } catch (...) {
    start->failure = "thread '" + start->name + "' failed with an unknown error";
  }
  return nullptr;
}

}  // namespace

Status<ThreadFailure> run_on_new_thread(std::string_view name, std::size_t stack_size,
                                        const std::function<void()>& work) {
  // Linux limits thread names to 15 bytes plus the terminating null and rejects longer ones, so
  // the name is cut.
  ThreadStart start{std::string(name.substr(0, 15)), &work, std::nullopt};
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0) {
    return Err<ThreadFailure>{{ThreadFailure::Kind::NotStarted, os_error_text(std::error_code(rc, std::generic_category()))}};
  }
  int rc = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread{};
  // A refused stack size skips creation, and its code is reported below as NotStarted.
  if (rc == 0) rc = pthread_create(&thread, &attributes, thread_main, &start);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return Err<ThreadFailure>{{ThreadFailure::Kind::NotStarted, os_error_text(std::error_code(rc, std::generic_category()))}};
  // The join must come before failure is read, since the thread may write it until it ends.
  pthread_join(thread, nullptr);
  if (start.failure) return Err<ThreadFailure>{{ThreadFailure::Kind::Failed, std::move(*start.failure)}};
  return ok_unit;
}

}  // namespace till::support
