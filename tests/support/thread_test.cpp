#include "support/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>

using till::support::run_on_new_thread;
using till::support::ThreadFailure;

namespace {

constexpr std::size_t kEightMiB = 8u << 20;

TEST(Thread, RunsOnANewThreadWithTheRequestedStackAndName) {
  const pthread_t caller = pthread_self();
  auto r = run_on_new_thread("app-context-builder", kEightMiB, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    // Deeper than a small default stack would allow: a 6 MiB frame's worth of data.
    volatile char deep[6u << 20];
    deep[0] = 1;
    deep[sizeof deep - 1] = 2;
    return std::make_tuple(pthread_equal(caller, pthread_self()) != 0, size, std::string(name),
                           deep[0] + deep[sizeof deep - 1]);
  });
  ASSERT_TRUE(r.ok()) << r.error().text;
  const auto& [same_thread, stack_size, name, sum] = *r;
  EXPECT_FALSE(same_thread);
  EXPECT_EQ(stack_size, kEightMiB);
  EXPECT_EQ(name, "app-context-bui");
  EXPECT_EQ(sum, 3);
}

TEST(Thread, HandsBackWorkThatThrowsAsAFailure) {
  auto r = run_on_new_thread("thrower", kEightMiB, []() -> int { throw std::runtime_error("pattern broke"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ThreadFailure::Kind::Failed);
  EXPECT_EQ(r.error().text, "thread 'thrower' failed: pattern broke");

  auto odd = run_on_new_thread("odd", kEightMiB, []() -> int { throw 7; });
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().text, "thread 'odd' failed with an unknown error");
}

TEST(Thread, ReportsAThreadThatCannotBeCreated) {
  // No machine maps a stack of a quarter of the address space.
  auto r = run_on_new_thread("huge", std::size_t{1} << 62, [] { return 1; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ThreadFailure::Kind::NotStarted);
  EXPECT_NE(r.error().text.find(" (os error "), std::string::npos) << r.error().text;

  auto tiny = run_on_new_thread("tiny", 1, [] { return 1; });
  ASSERT_FALSE(tiny.ok());
  EXPECT_EQ(tiny.error().text, "Invalid argument (os error 22)");
}

}  // namespace
