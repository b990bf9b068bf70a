/*
 * Drives print_job against a fake spooler that records each job's name, datatype and pages and can
 * be told to fail at a chosen step. Most tests set a fault or an option, print the same short
 * receipt, then compare the recorded job or the formatted error. They also check that every
 * printer handle is closed again, whichever step failed. Tests with several cases build a new fake
 * for each one, since recorded jobs and remaining faults would otherwise carry over. The last test
 * covers the default job name by itself.
 */
#include "receipts/print_job.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <chrono>
#include <limits>

#include "receipts/spooler_fake.h"

namespace till::receipts {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Properties = std::vector<std::pair<std::string, std::string>>;

std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class PrintJob : public ::testing::Test {
 protected:
  PrintJob() {
    PrinterEntry receipt;
    receipt.printer_name = u"Receipt";
    spooler.printers = {receipt};
  }

  // Prints to the fixture's own spooler; tests that need a new fake for each case call print_job
  // directly.
  Result<std::uint64_t, PrintersError> print(const Bytes& document, JobOptions options = {}) {
    return print_job(spooler, "Receipt", document, options);
  }

  // An unexpected success is recorded as a failure and gives an empty text, because a successful
  // result has no error to format.
  std::string error_form(const Result<std::uint64_t, PrintersError>& result) {
    EXPECT_FALSE(result.ok());
    return result.ok() ? "" : format_printers_error(result.error());
  }

  FakeSpooler spooler;
  // 13 bytes, with NULs in the middle and at the end and a 0xFF, so treating them as text would
  // lose or change some.
  const Bytes receipt_bytes{0x1B, 0x40, 'T', 'o', 't', 'a', 'l', 0x00,
                           0xFF, 0x0A, 0x1D, 0x56, 0x00};
};

TEST_F(PrintJob, EmptyOptionsPrintOneRawPageNamedByTheTime) {
  // The clock is read before and after the print, and the job's name must lie between the two
  // readings, ends included.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto result = print(receipt_bytes);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 101u);
  ASSERT_EQ(spooler.jobs.size(), 1u);
  const FakeSpooler::Job& job = spooler.jobs[0];
  EXPECT_EQ(job.printer, u"Receipt");
  EXPECT_EQ(job.datatype, u"RAW");
  EXPECT_FALSE(job.output_file_given);
  EXPECT_EQ(job.pages, std::vector<std::string>{as_text(receipt_bytes)});
  EXPECT_TRUE(job.ended);
  EXPECT_EQ(spooler.open_handles(), 0);
  // Narrowing each UTF-16 unit to a char loses nothing as long as the name is all digits, which is
  // checked below.
  const std::string name(job.document_name.begin(), job.document_name.end());
  ASSERT_FALSE(name.empty());
  EXPECT_NE(name[0], '0');
  EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_GE(std::stoll(name), before);
  EXPECT_LE(std::stoll(name), after);
}

TEST_F(PrintJob, EmptyDocumentStillMakesOnePage) {
  ASSERT_TRUE(print({}).ok());
  ASSERT_EQ(spooler.jobs.size(), 1u);
  EXPECT_EQ(spooler.jobs[0].pages, std::vector<std::string>{""});
  EXPECT_TRUE(spooler.jobs[0].ended);
}

TEST_F(PrintJob, CopiesRule) {
  struct Case {
    Properties properties;
    std::size_t pages;
  };
  // A value counts only if all of it is a number with at most one sign that fits a signed 32-bit
  // integer: 2147483648 is one too many and falls back to one copy. Negative numbers mean no
  // copies. With repeated keys the last valid value wins, so "2" then "x" gives 2. Keys must match
  // exactly.
  const Case cases[] = {
      {{{"copies", "3"}}, 3},
      {{{"copies", "+2"}}, 2},
      {{{"copies", "0"}}, 0},
      {{{"copies", "-2"}}, 0},
      {{{"copies", "-0"}}, 0},
      {{{"copies", "003"}}, 3},
      {{{"copies", "2 "}}, 1},
      {{{"copies", " 2"}}, 1},
      {{{"copies", ""}}, 1},
      {{{"copies", "+"}}, 1},
      {{{"copies", "-"}}, 1},
      {{{"copies", "2x"}}, 1},
      {{{"copies", "+-2"}}, 1},
      {{{"copies", "99999999999"}}, 1},
      {{{"copies", "2147483648"}}, 1},
      {{{"copies", "2"}, {"copies", "x"}}, 2},
      {{{"copies", "2"}, {"copies", "4"}}, 4},
      {{{"Copies", "3"}, {"copies ", "3"}}, 1},
  };
  for (const Case& c : cases) {
    FakeSpooler fresh;
    fresh.printers = spooler.printers;
    JobOptions options;
    options.raw_properties = c.properties;
    const auto result = print_job(fresh, "Receipt", receipt_bytes, options);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(fresh.jobs.size(), 1u);
    // Expects c.pages equal pages. With zero copies the list is empty, yet the document is still
    // started and ended.
    EXPECT_EQ(fresh.jobs[0].pages,
              std::vector<std::string>(c.pages, as_text(receipt_bytes)))
        << c.properties.front().second;
    EXPECT_TRUE(fresh.jobs[0].ended);
    EXPECT_EQ(fresh.open_handles(), 0);
  }
}

TEST_F(PrintJob, DocumentFormatAndJobName) {
  struct Case {
    Properties properties;
    std::u16string datatype;
  };
  // The last value wins and an empty one is passed on as it is; only a missing key gives RAW. The
  // key's case counts.
  const Case cases[] = {
      {{{"document-format", "TEXT"}}, u"TEXT"},
      {{{"document-format", ""}}, u""},
      {{{"document-format", "TEXT"}, {"document-format", "NT EMF 1.008"}}, u"NT EMF 1.008"},
      {{{"Document-Format", "TEXT"}, {"other", "x"}}, u"RAW"},
  };
  for (const Case& c : cases) {
    FakeSpooler fresh;
    fresh.printers = spooler.printers;
    JobOptions options;
    options.raw_properties = c.properties;
    // The three UTF-8 bytes must become the single UTF-16 unit U+20AC; widening byte by byte would
    // give three.
    options.job_name = "Order 17 \xe2\x82\xac";
    ASSERT_TRUE(print_job(fresh, "Receipt", receipt_bytes, options).ok());
    EXPECT_EQ(fresh.jobs.at(0).datatype, c.datatype);
    EXPECT_EQ(fresh.jobs.at(0).document_name, u"Order 17 \u20ac");
  }
}

TEST_F(PrintJob, UnknownPrinterLeavesNothingOpen) {
  // The wrong case, no name, a very long name, and bytes that are not UTF-8. The last is built
  // with its length, since its NUL would otherwise cut it short.
  for (const std::string& name : {std::string("receipt"), std::string(""),
                                  std::string(100000, 'R'), std::string("\xff\x00", 2)}) {
    const auto result = print_job(spooler, name, receipt_bytes, {});
    EXPECT_EQ(error_form(result),
              "PrintersError { message: \"OpenPrinterW failed\", failure: JobFailure, "
              "backtrace: <disabled> }");
  }
  EXPECT_EQ(spooler.opens, 0);
  EXPECT_TRUE(spooler.jobs.empty());
}

TEST_F(PrintJob, RefusedDatatypeClosesThePrinter) {
  spooler.refused_datatypes = {u"TEXT"};
  JobOptions options;
  options.raw_properties = {{"document-format", "TEXT"}};
  EXPECT_EQ(error_form(print(receipt_bytes, options)),
            "PrintersError { message: \"StartDocPrinterW failed\", failure: JobFailure, "
            "backtrace: <disabled> }");
  // One open and no handle left: the printer was opened before the refusal and closed after it.
  EXPECT_EQ(spooler.opens, 1);
  EXPECT_EQ(spooler.open_handles(), 0);
}

TEST_F(PrintJob, PageThatWillNotStartIsSkipped) {
  // Only the first of three pages fails to start, so the job goes on and succeeds with two.
  spooler.start_page_failures = 1;
  JobOptions options;
  options.raw_properties = {{"copies", "3"}};
  ASSERT_TRUE(print(receipt_bytes, options).ok());
  EXPECT_EQ(spooler.jobs.at(0).pages.size(), 2u);
}

TEST_F(PrintJob, NoPageStartedIsAFailureNotAPrintedJob) {
  for (const char* copies : {"1", "3"}) {
    FakeSpooler fresh;
    fresh.printers = spooler.printers;
    // Three failures are enough to refuse every page, for one copy as well as for three.
    fresh.start_page_failures = 3;
    JobOptions options;
    options.raw_properties = {{"copies", copies}};
    const auto result = print_job(fresh, "Receipt", receipt_bytes, options);
    EXPECT_EQ(error_form(result),
              "PrintersError { message: \"StartPagePrinter failed\", failure: JobFailure, "
              "backtrace: <disabled> }")
        << copies;
    ASSERT_EQ(fresh.jobs.size(), 1u);
    EXPECT_TRUE(fresh.jobs[0].pages.empty());
    EXPECT_EQ(fresh.open_handles(), 0);
  }
}

TEST_F(PrintJob, ShortWritesGoOnWithTheRest) {
  // With 13 bytes a page, a limit of 5 gives writes of 5, 5 and 3, and a limit of 12 leaves a
  // single byte for the second write.
  for (const std::uint32_t limit : {1u, 5u, 12u}) {
    FakeSpooler fresh;
    fresh.printers = spooler.printers;
    fresh.write_limit = limit;
    JobOptions options;
    options.raw_properties = {{"copies", "2"}};
    ASSERT_TRUE(print_job(fresh, "Receipt", receipt_bytes, options).ok()) << limit;
    EXPECT_EQ(fresh.jobs.at(0).pages, std::vector<std::string>(2, as_text(receipt_bytes)))
        << limit;
  }
}

TEST_F(PrintJob, FailuresAfterTheDocumentStartedAreReported) {
  struct Case {
    void (*fault)(FakeSpooler&);
    const char* message;
    std::size_t pages;
    bool ended;
  };
  // A fault in a page ends the job at once with no page recorded, but the document is still ended.
  // A write that succeeds and takes nothing has to count as a failure, or sending the rest would
  // never finish. When ending the document fails, all three pages are already there.
  const Case cases[] = {
      {[](FakeSpooler& s) { s.fail_write = true; }, "WritePrinter failed", 0, true},
      {[](FakeSpooler& s) { s.write_limit = 0; }, "WritePrinter failed", 0, true},
      {[](FakeSpooler& s) { s.fail_end_page = true; }, "EndPagePrinter failed", 0, true},
      {[](FakeSpooler& s) { s.fail_end_document = true; }, "EndDocPrinter failed", 3, false},
  };
  for (const Case& c : cases) {
    FakeSpooler fresh;
    fresh.printers = spooler.printers;
    c.fault(fresh);
    JobOptions options;
    options.raw_properties = {{"copies", "3"}};
    const auto result = print_job(fresh, "Receipt", receipt_bytes, options);
    EXPECT_EQ(error_form(result), std::string("PrintersError { message: \"") + c.message +
                                      "\", failure: JobFailure, backtrace: <disabled> }");
    ASSERT_EQ(fresh.jobs.size(), 1u);
    EXPECT_EQ(fresh.jobs[0].pages.size(), c.pages) << c.message;  // no copy after a failure
    EXPECT_EQ(fresh.jobs[0].ended, c.ended) << c.message;
    EXPECT_EQ(fresh.open_handles(), 0) << c.message;
  }
}

TEST_F(PrintJob, DocumentBeyondA32BitCountIsRefusedNotTruncated) {
  // 4294967296 bytes: cut to 32 bits this would be 0, and the job would appear to print an empty
  // page.
  const std::size_t size = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  // Reserved, never touched: the pages stay unbacked.
  void* memory = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  const std::span<const std::uint8_t> huge(static_cast<const std::uint8_t*>(memory), size);
  const auto result = print_job(spooler, "Receipt", huge, {});
  // Released before the assertions, since a failed ASSERT would leave the test without unmapping
  // it.
  munmap(memory, size);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().failure(), PrintersErrorKind::JobFailure);
  EXPECT_EQ(spooler.opens, 0);
}

TEST(JobName, WholeMillisecondsSince1970) {
  // File times count steps of 100 nanoseconds from 1601, and 116444736000000000 is the start of
  // 1970. Earlier times give "0", and 10000 steps make a millisecond, with the remainder dropped:
  // 12345 steps add 1, not 1.2. The largest input must not overflow.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},
      {116444735999999999, "0"},
      {116444736000000000, "0"},
      {116444736000009999, "0"},
      {116444736000010000, "1"},
      {116444736000000000 + 17'000'000'000'000'000 + 12'345, "1700000000001"},
      {std::numeric_limits<std::uint64_t>::max(), "1833029933770955"},
  };
  for (const auto& [count, name] : cases) EXPECT_EQ(job_name_from_file_time(count), name);
}

}  // namespace
}  // namespace till::receipts
