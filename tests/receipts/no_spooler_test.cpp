// Runs with CUPS_SERVER pointing where no server listens.
#include <gtest/gtest.h>

#include "receipts/print_job.h"
#include "receipts/printers.h"

namespace till::receipts {
namespace {

TEST(NoSpooler, NoPrintersNoDefaultAndJobsFailToOpen) {
  EXPECT_EQ(enumerate_printers().count(), 0u);
  EXPECT_FALSE(find_default_printer());
  EXPECT_FALSE(find_printer_by_name("Receipt"));
  EXPECT_FALSE(is_default_printer(u"Receipt"));
  const std::vector<std::uint8_t> receipt{0x1B, 0x40, 'O', 'K', 0x0A};
  const auto job = print_job("Receipt", receipt, {});
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(format_printers_error(job.error()),
            "PrintersError { message: \"OpenPrinterW failed\", failure: JobFailure, "
            "backtrace: <disabled> }");
}

}  // namespace
}  // namespace till::receipts
