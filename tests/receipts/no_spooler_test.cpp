// The client pointed at a server that is not there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "receipts/print_job.h"
#include "receipts/printers.h"

namespace till::receipts {
namespace {

// An unreachable server is not an error for the listing and the lookups, which come back empty;
// only a print reports a failure, at the point of opening the printer.
TEST(NoSpooler, NoPrintersNoDefaultAndJobsFailToOpen) {
  char dir_template[] = "/tmp/till-no-spooler-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  // The folder is new and empty, so no socket can exist at this path. The environment has to be
  // set before the first call into the client.
  setenv("CUPS_SERVER", (dir / "cups.sock").c_str(), 1);
  setenv("HOME", dir.c_str(), 1);  // no personal default printer
  unsetenv("PRINTER");
  unsetenv("LPDEST");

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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace till::receipts
