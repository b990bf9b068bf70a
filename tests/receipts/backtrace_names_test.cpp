// Runs with backtrace capture switched on, where frames are named (the compiled backtrace library).
#include <gtest/gtest.h>

#include <string>

#include "receipts/printers_error.h"

namespace till::receipts {
namespace {

TEST(PrintersErrorBacktrace, FramesAreNamed) {
  const std::string form = format_printers_error(printers_error_from_text("OpenPrinterW failed"));
  EXPECT_NE(form.find("printers_error_from_text"), std::string::npos) << form;
}

}  // namespace
}  // namespace till::receipts
