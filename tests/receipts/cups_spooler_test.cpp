// Printing through a private CUPS server (tests/peers/private_cups.sh): its own configuration, socket and
// capture backend, started for this test process and stopped with it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <thread>

#include "receipts/print_job.h"
#include "receipts/printers.h"
#include "support/process.h"
#include "tests/receipts/forwarding_spooler.h"

namespace till::receipts {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Runs a tool with empty input and returns its standard output. A non-zero exit is recorded as a
// test failure but does not stop the test. If the tool cannot be started, the reason is returned
// as the output, so a caller that compares the text shows it.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto result = support::run_with_pipes(program, args, "");
  if (!result) return "cannot run " + program + ": " + result.error().text;
  EXPECT_EQ(result->exit_code, 0) << program << ": " << result->standard_error;
  return result->standard_output;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// One server runs for the whole suite, so queues and their state outlive a single test. "Kitchen"
// and "Receipt" are shared and must stay usable; a test that stops, closes or troubles a queue
// makes its own with add_queue().
class CupsSpooler : public ::testing::Test {
 protected:
  // The order matters: the environment is set before the fork so that the server, the command line
  // tools and the client library all inherit or read the same values, and queues are added only
  // once the socket exists.
  static void SetUpTestSuite() {
    char dir_template[] = "/tmp/till-cups-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    const std::string socket = (dir / "cups.sock").string();
    // A value that begins with a slash is taken as a local socket path, which keeps the tests away
    // from the machine's own print server.
    setenv("CUPS_SERVER", socket.c_str(), 1);
    // Either variable would override the server's default and break the tests that expect
    // "Receipt".
    unsetenv("PRINTER");
    unsetenv("LPDEST");
    setenv("HOME", dir.c_str(), 1);  // no personal lpoptions

    server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
      // The server ends with this test process, however it ends.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      execl("/bin/bash", "bash", TILL_PRIVATE_CUPS_SCRIPT, "serve", dir.c_str(),
            static_cast<char*>(nullptr));
      // Reached only if exec fails. _exit skips the exit handlers and buffered output the child
      // copied from the test process, which would otherwise run or appear twice.
      _exit(127);
    }
    // The socket file is the sign that the server is up. It is polled for at most 30 seconds, and
    // if it never appears the server's error log becomes the failure message.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(socket) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(socket)) << read_file(dir / "log/error_log");

    // Placed after -p, -E enables the queue and lets it accept jobs; without it the jobs would be
    // refused or held.
    run("lpadmin", {"-p", "Kitchen", "-E", "-v", capture_device});
    run("lpadmin", {"-p", "Receipt", "-E", "-v", capture_device});
    run("lpadmin", {"-d", "Receipt"});
  }

  static void TearDownTestSuite() {
    // The guard matters: after a failed fork the value is -1, and kill(-1) would signal every
    // process the user may signal.
    if (server > 0) {
      kill(server, SIGTERM);
      // Waits for the server to be gone before its folder is removed, and reaps the child.
      waitpid(server, nullptr, 0);
      server = -1;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // A queue of the test's own, for tests that change a queue's state.
  static void add_queue(const std::string& name) {
    run("lpadmin", {"-p", name, "-E", "-v", capture_device});
  }

  // The bytes the queue's device received for the job, once the job has been delivered.
  static std::optional<std::string> captured(std::uint64_t job_id) {
    // The device's file carries the job number, for example job-7 for job 7. Its appearance counts
    // as delivery; after 20 seconds without it the result is empty, which callers must check.
    const fs::path file = dir / "out/jobs" / ("job-" + std::to_string(job_id));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fs::exists(file)) return std::nullopt;
    return read_file(file);
  }

  // Does not wait, so call it only after captured() has returned for the same job.
  static std::string title(std::uint64_t job_id) {
    return read_file(dir / "out/jobs" / ("title-" + std::to_string(job_id)));
  }

  // Every queue of these tests delivers to one folder, DIR/out/jobs.
  static inline const std::string capture_device = "capture:/jobs";
  // Static because the suite's set-up runs before any fixture object exists and all tests share
  // the result.
  static inline fs::path dir;
  // -1 means that no server is running.
  static inline pid_t server = -1;
};

// All 256 byte values in order, then 17 bytes of printer commands and text: 273 bytes in all. Any
// filtering, newline conversion or stop at a NUL on the way would change them.
Bytes receipt_with_every_byte() {
  Bytes document;
  for (int value = 0; value < 256; ++value) document.push_back(static_cast<std::uint8_t>(value));
  // Initialise, bold on, text, NULs, feed and cut.
  const Bytes escpos{0x1B, 0x40, 0x1B, 0x45, 0x01, 'T', 'o', 't', 'a', 'l', 0x00, 0x00,
                     0x0A, 0x1D, 0x56, 0x41, 0x00};
  document.insert(document.end(), escpos.begin(), escpos.end());
  return document;
}

TEST_F(CupsSpooler, ListingDefaultAndLookupAgreeWithLpstat) {
  // Changes the shared queue's description only, before the listing is read, so that the lookup
  // below has known values to find.
  run("lpadmin", {"-p", "Kitchen", "-o", "printer-is-shared=true", "-L", "back room", "-D",
                  "by the grill"});
  const PrinterEnumeration printers = enumerate_printers();
  std::set<std::string> listed;
  for (const PrinterInfo& info : printers.entries()) {
    const PrinterRecord record = printer_from_info(info);
    listed.insert(record.name);
    EXPECT_EQ(record.is_default, record.name == "Receipt") << record.name;
  }
  // lpstat starts a queue's line with "printer NAME"; lines with another first word, such as
  // indented details, are passed over.
  std::set<std::string> from_lpstat;
  std::istringstream lines(run("lpstat", {"-p"}));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, name;
    if (words >> first >> name && first == "printer") from_lpstat.insert(name);
  }
  EXPECT_EQ(listed, from_lpstat);
  EXPECT_TRUE(listed.contains("Kitchen") && listed.contains("Receipt"));

  EXPECT_EQ(run("lpstat", {"-d"}), "system default destination: Receipt\n");
  const auto default_printer = find_default_printer();
  ASSERT_TRUE(default_printer);
  EXPECT_EQ(default_printer->name, "Receipt");
  EXPECT_EQ(default_printer->spooler_name, "Receipt");

  const auto kitchen = find_printer_by_name("Kitchen");
  ASSERT_TRUE(kitchen);
  // Compares the whole line, so the port name has to be the device address exactly as the server
  // holds it.
  EXPECT_EQ(run("lpstat", {"-v", "Kitchen"}), "device for Kitchen: " + kitchen->port_name + "\n");
  EXPECT_EQ(kitchen->comment, "by the grill");
  EXPECT_EQ(kitchen->location, "back room");
  EXPECT_TRUE(kitchen->is_shared);
  EXPECT_FALSE(kitchen->is_default);
  EXPECT_EQ(kitchen->state, PrinterState::Ready);
  EXPECT_EQ(kitchen->status_reasons, std::vector<std::string>{"none"});
  // Names match exactly: case counts, trailing blanks are not trimmed, and a name far too long is
  // simply not found.
  EXPECT_FALSE(find_printer_by_name("kitchen"));
  EXPECT_FALSE(find_printer_by_name("Kitchen "));
  EXPECT_FALSE(find_printer_by_name(std::string(5000, 'K')));
}

// As with every CUPS client, LPDEST or else PRINTER ("lp" there names none) chooses the default.
TEST_F(CupsSpooler, TheUsersChoiceComesBeforeTheServersDefault) {
  struct Case {
    const char* lpdest;
    const char* printer;
    std::string chosen;
  };
  const Case cases[] = {
      {"Kitchen", "Receipt", "Kitchen"},
      {nullptr, "Kitchen", "Kitchen"},
      {nullptr, "lp", "Receipt"},
  };
  for (const Case& c : cases) {
    // A null value removes the variable, so each case starts without what an earlier one set.
    const auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    set("LPDEST", c.lpdest);
    set("PRINTER", c.printer);
    const auto chosen = find_default_printer();
    // Both variables are cleared before any assertion, because a failed ASSERT leaves the test at
    // once and they would then change the default for later tests.
    unsetenv("LPDEST");
    unsetenv("PRINTER");
    ASSERT_TRUE(chosen) << c.chosen;
    EXPECT_EQ(chosen->name, c.chosen);
    EXPECT_TRUE(chosen->is_default);
  }
}

// The operation of every request the server has logged (its access log records each request,
// just after answering it), once a job listing asked for now by lpstat, which no print makes,
// shows that the log has caught up.
std::vector<std::string> logged_operations(const fs::path& log) {
  // Takes what follows the last quote of each line: in " 200 694 CUPS-Get-Default successful-ok"
  // the third word is the operation. Lines with fewer than three words there are dropped.
  const auto read = [&log] {
    std::vector<std::string> operations;
    std::istringstream lines(read_file(log));
    for (std::string line; std::getline(lines, line);) {
      // ... "POST / HTTP/1.1" 200 694 CUPS-Get-Default successful-ok
      std::istringstream words(line.substr(line.rfind('"') + 1));
      std::string status, bytes, operation;
      if (words >> status >> bytes >> operation) operations.push_back(operation);
    }
    return operations;
  };
  const auto listings = [](const std::vector<std::string>& operations) {
    return std::count(operations.begin(), operations.end(), "Get-Jobs");
  };
  // Counted before lpstat asks, so that the wait below ends on the new listing and not on one from
  // an earlier call.
  const auto before = listings(read());
  run("lpstat", {"-o"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<std::string> operations = read();
  // Requests are logged in a file that grows behind the answers, hence the polling. After 20
  // seconds the operations read so far are returned as they are.
  while (listings(operations) == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    operations = read();
  }
  return operations;
}

// A print as the till's print command makes one: the printer looked up (named or default), then
// the job. Each asks the server for the listing once and for the default once, no more.
TEST_F(CupsSpooler, APrintAsksTheServerOnlyWhatItNeeds) {
  const fs::path log = dir / "log/access_log";
  struct Case {
    std::optional<std::string> printer;
    std::vector<std::string> operations;
  };
  // The two lookups ask the same two questions in opposite order: the default printer needs its
  // name before the listing, a named one is found in the listing first. The three requests after
  // that are the same.
  const Case cases[] = {
      {std::nullopt,
       {"CUPS-Get-Default", "CUPS-Get-Printers", "Get-Printer-Attributes", "Create-Job", "Send-Document"}},
      {"Kitchen", {"CUPS-Get-Printers", "CUPS-Get-Default", "Get-Printer-Attributes", "Create-Job", "Send-Document"}},
  };
  for (const Case& c : cases) {
    // This count already includes the listing that marked its end, so the entry at index `before`
    // is the first request of the print.
    const std::size_t before = logged_operations(log).size();
    const auto printer = c.printer ? find_printer_by_name(*c.printer) : find_default_printer();
    ASSERT_TRUE(printer);
    const auto job = print_job(printer->spooler_name, receipt_with_every_byte(), {});
    ASSERT_TRUE(job.ok()) << format_printers_error(job.error());
    const std::vector<std::string> after = logged_operations(log);
    // At least one new entry must exist, or the range below would end before it begins. A print of
    // five requests adds six entries, the last being the marker.
    ASSERT_GT(after.size(), before);
    // Without the listing that marked the end.
    EXPECT_EQ(std::vector<std::string>(after.begin() + before, after.end() - 1), c.operations)
        << c.printer.value_or("(default)");
  }
}

TEST_F(CupsSpooler, EveryByteArrivesUnchangedOnOnePage) {
  const Bytes document = receipt_with_every_byte();
  const auto job = print_job("Receipt", document, {});
  ASSERT_TRUE(job.ok()) << format_printers_error(job.error());
  const auto received = captured(*job);
  ASSERT_TRUE(received);
  // Compared inside EXPECT_TRUE, so a mismatch does not dump binary data into the test log.
  EXPECT_TRUE(*received == std::string(document.begin(), document.end()));
  // Named by the time in milliseconds.
  const std::string name = title(*job);
  // Millisecond times have 13 digits from 2001 until 2286, for example 1700000000001.
  EXPECT_EQ(name.size(), 13u) << name;
  EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
}

TEST_F(CupsSpooler, ThreeCopiesAndAGivenJobName) {
  const Bytes document = receipt_with_every_byte();
  JobOptions options;
  options.raw_properties = {{"copies", "3"}};
  options.job_name = "Order 17";
  const auto job = print_job("Kitchen", document, options);
  ASSERT_TRUE(job.ok()) << format_printers_error(job.error());
  const std::string one(document.begin(), document.end());
  const auto received = captured(*job);
  ASSERT_TRUE(received);
  // The copies arrive as one stream without anything between them: 3 times 273 is 819 bytes.
  EXPECT_TRUE(*received == one + one + one) << received->size();
  EXPECT_EQ(title(*job), "Order 17");
}

TEST_F(CupsSpooler, NothingToPrintSucceedsAndLeavesNoJobBehind) {
  // A queue without other jobs, so that the empty lpstat listing at the end speaks for these two
  // prints alone.
  add_queue("Idle");
  for (const char* copies : {"1", "0"}) {
    JobOptions options;
    options.raw_properties = {{"copies", copies}};
    // Two ways to have nothing to print: one copy of an empty document, and no copies of a full
    // one.
    const Bytes document = copies[0] == '1' ? Bytes{} : receipt_with_every_byte();
    const auto job = print_job("Idle", document, options);
    ASSERT_TRUE(job.ok()) << format_printers_error(job.error());
    EXPECT_GT(*job, 0u);
  }
  EXPECT_EQ(run("lpstat", {"-o", "Idle"}), "");
}

// The CUPS spooler with the faults a Windows spooler can show: pages it will not start, and
// writes that take only part of what they are given.
class FaultyCups final : public ForwardingSpooler {
 public:
  // The base class keeps only a reference, so both spoolers of a test act on the same real client.
  FaultyCups() : ForwardingSpooler(default_spooler()) {}
  bool refuse_pages = false;
  // The largest count stands for no limit, since the smaller of it and any request is the request
  // itself.
  std::uint32_t write_limit = std::numeric_limits<std::uint32_t>::max();

  // When pages are refused the call never reaches the real spooler, so no page is begun there.
  bool start_page(PrinterHandle handle) override { return !refuse_pages && ForwardingSpooler::start_page(handle); }
  // Passes on a shortened count and lets the real spooler report what it took, so the caller sees
  // a successful but partial write and has to send the rest.
  bool write(PrinterHandle handle, const void* bytes, std::uint32_t count, std::uint32_t& written) override {
    return ForwardingSpooler::write(handle, bytes, std::min(count, write_limit), written);
  }
};

TEST_F(CupsSpooler, ShortWritesStillDeliverTheWholeReceipt) {
  Bytes document;
  // 300 times 273 gives 81900 bytes. At 4000 a write that takes at least 21 writes, the last with
  // 1900 bytes or fewer, so a lost or repeated remainder would show.
  for (int i = 0; i < 300; ++i) {
    const Bytes part = receipt_with_every_byte();
    document.insert(document.end(), part.begin(), part.end());
  }
  FaultyCups spooler;
  spooler.write_limit = 4000;
  const auto job = print_job(spooler, "Receipt", document, {});
  ASSERT_TRUE(job.ok()) << format_printers_error(job.error());
  const auto received = captured(*job);
  ASSERT_TRUE(received);
  EXPECT_TRUE(*received == std::string(document.begin(), document.end())) << received->size();
}

TEST_F(CupsSpooler, NoPageStartedFailsAndPrintsNothing) {
  // Its own queue, so a job left behind by the failed print could not be confused with another
  // test's.
  add_queue("Refusing");
  FaultyCups spooler;
  spooler.refuse_pages = true;
  const auto job = print_job(spooler, "Refusing", receipt_with_every_byte(), {});
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(format_printers_error(job.error()),
            "PrintersError { message: \"StartPagePrinter failed\", failure: JobFailure, "
            "backtrace: <disabled> }");
  EXPECT_EQ(run("lpstat", {"-o", "Refusing"}), "");
}

TEST_F(CupsSpooler, DisabledQueueShowsPaused) {
  // Disabling stops a queue until it is enabled again, so this is not done to a shared one.
  add_queue("Stopped");
  run("cupsdisable", {"Stopped"});
  const auto stopped = find_printer_by_name("Stopped");
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, PrinterState::Paused);
  EXPECT_EQ(stopped->status_reasons.front(), "paused");
  EXPECT_NE(run("lpstat", {"-p", "Stopped"}).find("disabled"), std::string::npos);
}

// Sets the queue's state reasons as a device would report them.
void report_reasons(const fs::path& dir, const std::string& queue, const std::string& reasons) {
  const fs::path request = dir / "reasons.test";
  std::ofstream(request) << "{\n  OPERATION CUPS-Add-Modify-Printer\n"
                         << "  GROUP operation-attributes-tag\n"
                         << "  ATTR charset attributes-charset utf-8\n"
                         << "  ATTR naturalLanguage attributes-natural-language en\n"
                         << "  ATTR uri printer-uri $uri\n"
                         << "  GROUP printer-attributes-tag\n"
                         << "  ATTR keyword printer-state-reasons " << reasons << "\n"
                         << "  STATUS successful-ok\n}\n";
  std::string host;
  // The socket path takes the host's place in the address, where a slash would end the host:
  // "/tmp/x" becomes "%2Ftmp%2Fx".
  for (const char c : (dir / "cups.sock").string()) {
    host += c == '/' ? std::string("%2F") : std::string(1, c);
  }
  run("ipptool", {"ipp://" + host + "/printers/" + queue, request.string()});
}

TEST_F(CupsSpooler, DeviceReportsMapToStatusReasonsAndState) {
  add_queue("Troubled");
  struct Case {
    std::string reported;
    std::vector<std::string> reasons;
    PrinterState state;
  };
  // Severity endings such as -error and -report do not reach the result, several reasons keep
  // their order, and a reason without a mapping counts as none. The state follows from the
  // reasons: jam or empty tray gives Paused, offline or open door gives Offline, an empty toner
  // Unknown.
  const Case cases[] = {
      {"media-jam-error,toner-low-report", {"paper_jam", "toner_low"}, PrinterState::Paused},
      {"media-empty-error", {"paper_out"}, PrinterState::Paused},
      {"offline-report", {"offline"}, PrinterState::Offline},
      {"door-open-error", {"door_open"}, PrinterState::Offline},
      {"marker-supply-empty-warning", {"no_toner"}, PrinterState::Unknown},
      {"com.example-private-report", {"none"}, PrinterState::Ready},
      {"none", {"none"}, PrinterState::Ready},
  };
  for (const Case& c : cases) {
    // All the cases use one queue in turn, so each expected list also shows that the previous
    // report's reasons are gone.
    report_reasons(dir, "Troubled", c.reported);
    const auto troubled = find_printer_by_name("Troubled");
    ASSERT_TRUE(troubled);
    EXPECT_EQ(troubled->status_reasons, c.reasons) << c.reported;
    EXPECT_EQ(troubled->state, c.state) << c.reported;
  }
}

TEST_F(CupsSpooler, RefusalsAreJobFailures) {
  add_queue("Closed");
  run("cupsreject", {"Closed"});
  struct Case {
    std::string printer;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string message;
  };
  // The first two printers can be opened and refuse only when the document starts: one queue
  // rejects jobs, the other gets an unsupported format. The rest fail on the name, and
  // "Receipt/../Kitchen" must not be resolved to the Kitchen queue.
  const Case cases[] = {
      {"Closed", {}, "StartDocPrinterW failed"},
      {"Receipt", {{"document-format", "NT EMF 1.008"}}, "StartDocPrinterW failed"},
      {"No Such Printer", {}, "OpenPrinterW failed"},
      {"", {}, "OpenPrinterW failed"},
      {std::string(5000, 'R'), {}, "OpenPrinterW failed"},
      {"Receipt/../Kitchen", {}, "OpenPrinterW failed"},
  };
  for (const Case& c : cases) {
    JobOptions options;
    options.raw_properties = c.properties;
    const auto job = print_job(c.printer, receipt_with_every_byte(), options);
    // Shortens the name in the failure message, since one case has 5000 characters.
    ASSERT_FALSE(job.ok()) << c.printer.substr(0, 40);
    EXPECT_EQ(format_printers_error(job.error()),
              "PrintersError { message: \"" + c.message +
                  "\", failure: JobFailure, backtrace: <disabled> }");
  }
}

}  // namespace
}  // namespace till::receipts
