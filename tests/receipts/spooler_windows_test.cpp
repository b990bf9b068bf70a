// The Windows spooler backend under Wine, whose spooler hands jobs to a private CUPS server
// (wine_cups_driver.sh): each queue's device copies the job to a file in the capture folder.
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "receipts/print_job.h"
#include "receipts/printers.h"
#include "support/wide_text.h"
#include "tests/receipts/forwarding_spooler.h"

namespace till::receipts {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The capture folder as Wine sees it: the build machine's root is drive Z:.
fs::path capture_folder() {
  // With the variable unset the path is empty, and directory_iterator throws on it, so tests that
  // capture jobs fail instead of passing without a check.
  const char* folder = std::getenv("TILL_CUPS_CAPTURE_FOLDER");
  return folder == nullptr ? fs::path() : fs::path(support::widen(std::string("Z:") + folder));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::set<fs::path> captured_jobs() {
  std::set<fs::path> jobs;
  for (const auto& entry : fs::directory_iterator(capture_folder())) {
    // The folder also holds title- files beside the jobs, which must not count as jobs of their
    // own.
    if (entry.path().filename().wstring().starts_with(L"job-")) jobs.insert(entry.path());
  }
  return jobs;
}

struct Capture {
  std::string bytes;
  std::string title;
};

// The one job the queues' device received since `before` was taken. Wine's job ids are its
// own, not the server's, so the job is known by being new.
std::optional<Capture> new_capture(const std::set<fs::path>& before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::vector<fs::path> added;
    // set_difference needs both inputs sorted in the same order; std::set gives that.
    std::ranges::set_difference(captured_jobs(), before, std::back_inserter(added));
    if (added.size() == 1) {
      // Drops the four characters of "job-": job-17 leaves 17, and title-17 holds the title of
      // that job.
      const std::wstring id = added[0].filename().wstring().substr(4);
      return Capture{read_file(added[0]), read_file(capture_folder() / (L"title-" + id))};
    }
    // Two or more new jobs give up at once, as nothing tells which one is meant. None yet means
    // another look after 20 ms, until the 60 seconds are over.
    if (!added.empty() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::uint64_t now_in_milliseconds() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  // FILETIME counts steps of 100 ns from 1601 in two 32-bit halves. Subtracting the steps between
  // 1601 and 1970 and dividing by 10000 gives Unix time in milliseconds.
  const std::uint64_t since_1601 = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return (since_1601 - 116444736000000000) / 10000;
}

Bytes every_byte_value() {
  Bytes document;
  for (int value = 0; value < 256; ++value) document.push_back(static_cast<std::uint8_t>(value));
  return document;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string debug_form(const Result<std::uint64_t, PrintersError>& job) {
  return job.ok() ? "job " + std::to_string(*job) : format_printers_error(job.error());
}

// Counts the questions put to the spooler, passing each on unchanged.
class CountingSpooler final : public ForwardingSpooler {
 public:
  using ForwardingSpooler::ForwardingSpooler;
  int enumerations = 0;

  bool enumerate(std::uint32_t flags, std::byte* buffer, std::uint32_t buffer_size,
                 std::uint32_t& needed, std::uint32_t& returned) override {
    // Counted before forwarding, so a call that fails counts too.
    ++enumerations;
    return ForwardingSpooler::enumerate(flags, buffer, buffer_size, needed, returned);
  }
};

TEST(WindowsSpooler, ListingDefaultAndExactLookup) {
  CountingSpooler spooler(default_spooler());
  const PrinterEnumeration printers = enumerate_printers(spooler);
  EXPECT_EQ(spooler.enumerations, 2);  // the size, then the entries
  std::set<std::string> names;
  for (const PrinterInfo& info : printers.entries()) {
    const PrinterRecord record = printer_from_info(info);
    names.insert(record.name);
    EXPECT_EQ(record.spooler_name, record.name);
    EXPECT_EQ(record.is_default, record.name == "Receipt") << record.name;
  }
  // Comparing sets leaves the spooler free in the order it lists the queues; the name in two
  // scripts shows that text survives the conversion from wide characters.
  EXPECT_EQ(names, (std::set<std::string>{"Closed", "Kitchen", "Küche-厨房", "Receipt"}));

  const auto default_printer = find_default_printer();
  ASSERT_TRUE(default_printer);
  EXPECT_EQ(default_printer->name, "Receipt");
  const auto kitchen = find_printer_by_name("Kitchen");
  ASSERT_TRUE(kitchen);
  EXPECT_EQ(kitchen->name, "Kitchen");
  EXPECT_FALSE(kitchen->is_default);
  for (const char* miss : {"kitchen", "Kitchen ", " Kitchen", "Kitche", ""}) {
    EXPECT_FALSE(find_printer_by_name(miss)) << miss;
  }
}

TEST(WindowsSpooler, EveryByteArrivesUnchangedNamedByThePreciseTime) {
  const Bytes document = every_byte_value();
  const auto before = captured_jobs();
  // The two readings bracket the call, so the time used as job title must lie between them. They
  // need the precise clock: a coarser one lags, and `latest` could then come out below the title.
  const std::uint64_t earliest = now_in_milliseconds();
  const auto job = print_job("Receipt", document, {});
  const std::uint64_t latest = now_in_milliseconds();
  ASSERT_TRUE(job.ok()) << debug_form(job);
  EXPECT_GT(*job, 0u);
  const auto capture = new_capture(before);
  ASSERT_TRUE(capture);
  // Compared inside EXPECT_TRUE so that a failure prints the size and not 256 raw bytes.
  EXPECT_TRUE(capture->bytes == text_of(document)) << capture->bytes.size();
  // stoull throws on text without a number and ignores what follows one, so an empty title and
  // stray characters are ruled out first.
  ASSERT_FALSE(capture->title.empty());
  ASSERT_EQ(capture->title.find_first_not_of("0123456789"), std::string::npos) << capture->title;
  const std::uint64_t named = std::stoull(capture->title);
  EXPECT_GE(named, earliest);
  EXPECT_LE(named, latest);
}

TEST(WindowsSpooler, CopiesAndAGivenJobName) {
  const Bytes document = every_byte_value();
  JobOptions options;
  options.raw_properties = {{"copies", "3"}};
  options.job_name = "Order 17";
  const auto before = captured_jobs();
  const auto job = print_job("Kitchen", document, options);
  ASSERT_TRUE(job.ok()) << debug_form(job);
  const auto capture = new_capture(before);
  ASSERT_TRUE(capture);
  const std::string one = text_of(document);
  // The copies arrive inside one job of 3 * 256 = 768 bytes; new_capture returns a capture only
  // for a single new file.
  EXPECT_TRUE(capture->bytes == one + one + one) << capture->bytes.size();
  EXPECT_EQ(capture->title, "Order 17");
}

TEST(WindowsSpooler, RefusalsAreFailuresNeverSuccesses) {
  // The message names the call that failed, which tells a queue that cannot be opened from one
  // that refuses the finished document. The document-format property reaches the spooler as the
  // datatype of the job.
  struct Case {
    std::string printer;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string message;
  };
  // Wine's spooler takes the job from a refusing queue, or of a datatype it cannot print, and
  // refuses it only when the document ends.
  const Case cases[] = {
      {"No Such Printer", {}, "OpenPrinterW failed"},
      {"Closed", {}, "EndDocPrinter failed"},
      {"Receipt", {{"document-format", "NT EMF 1.008"}}, "EndDocPrinter failed"},
  };
  for (const Case& c : cases) {
    JobOptions options;
    options.raw_properties = c.properties;
    const auto job = print_job(c.printer, every_byte_value(), options);
    ASSERT_FALSE(job.ok()) << c.printer << ": " << debug_form(job);
    EXPECT_EQ(format_printers_error(job.error()),
              "PrintersError { message: \"" + c.message +
                  "\", failure: JobFailure, backtrace: <disabled> }");
  }
}

// What DESIGN.md records about Wine's spooler, asked of the system directly.
TEST(WineSpoolerFacts, StatusAndAttributesReadZero) {
  // With status 0 the state comes out Ready for each queue here, so this backend cannot exercise
  // the other states; the tests with the fake spooler do that.
  const PrinterEnumeration printers = enumerate_printers();
  ASSERT_EQ(printers.count(), 4u);
  for (const PrinterInfo& info : printers.entries()) {
    EXPECT_EQ(info.status, 0u) << wide_to_string(info.printer_name);
    EXPECT_EQ(info.attributes, 0u) << wide_to_string(info.printer_name);
  }
}

TEST(WineSpoolerFacts, UnknownPrinterFailsToOpenWithInvalidPrinterName) {
  HANDLE printer = nullptr;
  // A writable array, because OpenPrinterW takes a non-const string pointer.
  wchar_t name[] = L"No Such Printer";
  EXPECT_FALSE(OpenPrinterW(name, &printer, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
}

TEST(WineSpoolerFacts, RefusedDatatypeAndRefusingQueueFailOnlyAtEndDocPrinter) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {{L"Closed", L"RAW"},
                                                              {L"Receipt", L"NT EMF 1.008"}};
  for (const auto& [queue, datatype] : cases) {
    SCOPED_TRACE(support::narrow(queue));
    std::wstring name = queue;
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
    std::wstring document = L"fact";
    std::wstring type = datatype;
    // The null second member is the output file: without one the document goes to the printer. The
    // strings are local copies because these members are non-const pointers.
    DOC_INFO_1W info{document.data(), nullptr, type.data()};
    // StartDocPrinterW returns the job id, and 0 means failure; the level 1 must match
    // DOC_INFO_1W.
    EXPECT_NE(StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info)), 0u);
    EXPECT_TRUE(StartPagePrinter(printer));
    Bytes bytes = every_byte_value();
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(printer, bytes.data(), 256, &written));
    EXPECT_EQ(written, 256u);
    EXPECT_TRUE(EndPagePrinter(printer));
    // The steps above succeed one by one, so a caller that ignored this result would report a
    // refused job as printed.
    EXPECT_FALSE(EndDocPrinter(printer));
    EXPECT_TRUE(ClosePrinter(printer));
  }
}

// Run against queues with no default of the server's.
TEST(WithoutCupsDefault, WineStillHasADefaultPrinterAmongThePrinters) {
  // Needs a server with two queues, while the listing test above expects four, so the two cannot
  // pass in the same run.
  const PrinterEnumeration printers = enumerate_printers();
  ASSERT_EQ(printers.count(), 2u);
  const auto default_printer = find_default_printer();
  ASSERT_TRUE(default_printer);
  // Which of the two Wine picks is left open.
  EXPECT_TRUE(default_printer->name == "Counter" || default_printer->name == "Bar")
      << default_printer->name;
}

}  // namespace
}  // namespace till::receipts
