// Runs with backtrace capture switched on in the environment.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "receipts/printers_error.h"

namespace till::receipts {
namespace {

TEST(PrintersErrorBacktrace, CapturedWhenSwitchedOnEvenWhenThreadsDecideAtOnce) {
  // Filled to its full size first, so the list does not move while the threads write into it.
  std::vector<PrintersError> made(8, printers_error_from_text("seed"));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < made.size(); ++i) {
    // i is copied, as the loop changes it while the thread runs. Each thread writes only its own
    // element, so no lock is needed.
    threads.emplace_back([&made, i] { made[i] = printers_error_from_text("OpenPrinterW failed"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const PrintersError& error : made) {
    EXPECT_EQ(error.backtrace().status(), Backtrace::Status::Captured);
  }
}

TEST(PrintersErrorBacktrace, DebugFormListsFramesAndKeepsThemAcrossWrites) {
  const PrintersError error = printers_error_from_text("OpenPrinterW failed");
  const std::string form = format_printers_error(error);
  // Only the start and the end are compared, because the frames between them depend on the build.
  const std::string head =
      "PrintersError { message: \"OpenPrinterW failed\", failure: JobFailure, backtrace: "
      "Backtrace [{ fn: ";
  EXPECT_EQ(form.substr(0, head.size()), head) << form;
  EXPECT_EQ(form.substr(form.size() - 4), "}] }") << form;
  // Writing must not use up the stored frames: a second call gives the same text.
  EXPECT_EQ(format_printers_error(error), form);
}

}  // namespace
}  // namespace till::receipts
