/*
 * Checks the commands a page can call: which names are recognised, what the answers are to good
 * and bad arguments, and what reaches the link opener and the printers. Calls go through
 * `dispatch_command` on the test's own thread while an `Answer` catches the reply. A script placed
 * first on PATH stands in for the link opener and an in-memory spooler for the printers, so
 * effects can be checked as well as replies. The fixtures for links and printing add their
 * surroundings to a common one that makes the calls.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "receipts/spooler_fake.h"
#include "src/lib/commands.h"
#include "src/lib/dispatch.h"
#include "tests/src/command_test_support.h"

namespace till::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;
using testing::Answer;

// ---- Dispatch ----

TEST(Dispatch, RecognisesExactlyTheSevenNames) {
  const std::vector<std::pair<std::string, AppCommand>> commands = {
      {"open_url", AppCommand::OpenUrl},
      {"print_raw", AppCommand::PrintRaw},
      {"app_version", AppCommand::AppVersion},
      {"list_printers", AppCommand::ListPrinters},
      {"default_printer", AppCommand::DefaultPrinter},
      {"open_floor_board", AppCommand::OpenFloorBoard},
      {"open_customer_display", AppCommand::OpenCustomerDisplay},
  };
  for (const auto& [name, command] : commands) EXPECT_EQ(recognise_command(name), command) << name;

  // Near misses: wrong case, added blanks, a letter changed or left out. The last two hold a null
  // byte, which the explicit lengths keep in the string. `open_url\0` is 9 bytes and would equal
  // the real name if compared as a C string; `open\0url` has the same length, 8, as the real one.
  const std::vector<std::string> others = {
      "Open_url", "open_url ", "open_urm", " open_url", "OPEN_URL", "open_ur", "", "print_rav",
      "app_versioN", "default_printeR", "open_floor_boarD", "open_customer_displax",
      "plugin:updater|check", std::string("open_url\0", 9), std::string("open\0url", 8)};
  for (const std::string& name : others) {
    EXPECT_EQ(recognise_command(name), std::nullopt) << name;
  }
}

TEST(Dispatch, AnyOtherNameIsHandedBackUnanswered) {
  shell::App app = testing::headless_app();
  receipts::FakeSpooler spooler;
  for (const std::string name : {"Open_url", "open_url ", "open_urm", "Open_floor_board"}) {
    Answer answer;
    auto call = testing::make_call(app.handle(), name, Json::object({{"url", "https://x.test"}}), answer);
    // False tells the caller that the call was not taken and still needs an answer. The checks
    // after the loop show that neither the spooler nor a window was touched on the way.
    EXPECT_FALSE(dispatch_command(call, spooler)) << name;
    EXPECT_FALSE(answer.given()) << name;
  }
  EXPECT_EQ(spooler.enumerate_calls, 0);
  EXPECT_TRUE(shell::headless::windows(app.handle()).empty());
}

// ---- The immediate commands, through the dispatcher as the channel calls them ----

class ImmediateCommands : public ::testing::Test {
 protected:
  // Dispatches on the calling (main) thread; the answer must be there when dispatch returns.
  shell::Reply call(const std::string& name, shell::CommandArgs args) {
    Answer answer;
    auto command_call = testing::make_call(app_.handle(), name, std::move(args), answer);
    EXPECT_TRUE(dispatch_command(command_call, spooler_)) << name;
    // A second reply would overwrite the first inside `Answer`, so only the count can reveal it.
    EXPECT_EQ(answer.count(), 1) << name;
    // A missing answer becomes a rejected reply, so that the caller's checks fail instead of
    // reading an empty optional.
    return answer.reply().value_or(shell::Reply{false, "no answer"});
  }
  shell::Reply call(const std::string& name, Json args) { return call(name, shell::CommandArgs(std::move(args))); }

  shell::App app_ = testing::headless_app();
  receipts::FakeSpooler spooler_;
};

// The reply's value is printed on failure because an unexpected rejection carries its reason
// there.
void expect_resolved(const shell::Reply& reply, const Json& value) {
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, value);
}

void expect_rejected(const shell::Reply& reply, const std::string& text) {
  EXPECT_FALSE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, Json(text));
}

// For texts whose ending is not pinned down. The `ASSERT_TRUE` guards the read as a string below
// it; it leaves this helper only, and the calling test goes on.
void expect_rejected_starting(const shell::Reply& reply, const std::string& start) {
  EXPECT_FALSE(reply.ok) << reply.value.dump();
  ASSERT_TRUE(reply.value.is_string()) << reply.value.dump();
  EXPECT_TRUE(reply.value.get<std::string>().starts_with(start)) << reply.value.dump();
}

// ---- open_url ----

// A stand-in for the desktop's link opener, first on PATH: each start leaves a record of
// its arguments (the count, then one per line).
class OpenUrl : public ImmediateCommands {
 protected:
  // The directory carries the process id, so test processes running side by side don't share
  // records, and leftovers under the same name are removed first. PATH belongs to the whole
  // process, so its old value is kept for `TearDown` to put back.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("open_url_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "calls");
    const fs::path script = dir_ / "bin" / "xdg-open";
    // The record is written outside `calls` and then moved in. A move within one file system is a
    // single step, so `starts()` finds a complete record or none at all. `mktemp` gives each start
    // a name of its own, which keeps parallel starts from overwriting one another.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "record=$(mktemp '" << (dir_ / "record.XXXXXX").string() << "')\n"
                          << "printf '%s\\n' \"$#\" \"$@\" > \"$record\"\n"
                          << "mv \"$record\" '" << (dir_ / "calls").string() << "/'\n";
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    // `getenv` gives null for an unset variable, and a string must not be built from null.
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // The argument lists of the opener's starts so far.
  std::vector<std::vector<std::string>> starts() const {
    std::vector<std::vector<std::string>> found;
    for (const auto& entry : fs::directory_iterator(dir_ / "calls")) {
      std::ifstream in(entry.path());
      std::string count;
      std::getline(in, count);
      std::vector<std::string> args;
      for (std::string line; std::getline(in, line);) args.push_back(line);
      // An argument holding a line break would be read back as several lines. For a single
      // argument of two lines the script records the count 1 but two lines follow, and the
      // comparison fails.
      EXPECT_EQ(std::to_string(args.size()), count);
      found.push_back(args);
    }
    return found;
  }

  // Polls because a record may appear only after the command has answered. When the ten seconds
  // run out it returns what is there, so the caller's comparison reports the shortfall. The steady
  // clock keeps the limit independent of changes to the system time.
  std::vector<std::vector<std::string>> wait_for_starts(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (starts().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return starts();
  }

  fs::path dir_;
  std::string saved_path_;
};

TEST_F(OpenUrl, OpenableLinksGoToTheOpenerAsOneUnchangedArgument) {
  const std::vector<std::string> links = {
      "https://www.vantrelo.io/help?topic=printers#top",
      "http://example.test",
      "mailto:support@example.test?subject=Till",
      "https://",
      "http://",
      "mailto:",
      // A shell would split or run this; the opener must see it whole.
      "https://example.test/a b;touch pwned $(id) `id` 'q' \"d\" | & > <",
  };
  for (const std::string& link : links) {
    expect_resolved(call("open_url", Json::object({{"url", link}})), nullptr);
  }
  auto started = wait_for_starts(links.size());
  std::vector<std::string> opened;
  for (const auto& args : started) {
    ASSERT_EQ(args.size(), 1u);
    opened.push_back(args[0]);
  }
  // The openers run side by side and a directory is listed in no set order, so both lists are
  // sorted before they are compared.
  std::sort(opened.begin(), opened.end());
  std::vector<std::string> expected = links;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(opened, expected);
  // The file that the last link's `touch` would have made in the working directory if a shell had
  // run it.
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(OpenUrl, OtherLinksAndBadArgumentsStartNothing) {
  // The scheme is matched in exact case and without trimming, so `HTTPS:` and a leading blank are
  // refused. `https:/` lacks a slash and `mailto` its colon.
  for (const std::string link : {"HTTPS://example.test", "Mailto:a@example.test", " https://example.test",
                                 "https:/example.test", "ftp://example.test/file", "file:///etc/passwd",
                                 "javascript:alert(1)", "", "https:", "mailto"}) {
    expect_rejected(call("open_url", Json::object({{"url", link}})),
                    "Only http(s) and mailto links can be opened.");
  }
  const std::string refusal = "invalid args `url` for command `open_url`: ";
  expect_rejected(call("open_url", Json::object()),
                  refusal + "command open_url missing required key url");
  // An array has no keys, so it counts as missing `url` even though its only element is an
  // openable link.
  expect_rejected(call("open_url", Json::array({"https://example.test"})),
                  refusal + "command open_url missing required key url");
  expect_rejected(call("open_url", shell::CommandArgs(std::vector<std::uint8_t>{1, 2})),
                  refusal + "command open_url expected a value for key url but the IPC call used a bytes payload");
  // The key is present in these calls, so even null is reported as a wrong type and not as a
  // missing key.
  for (const Json& value : {Json(nullptr), Json(5), Json(true), Json::array({"https://x.test"}),
                            Json::object({{"href", "https://x.test"}})}) {
    expect_rejected_starting(call("open_url", Json::object({{"url", value}})), refusal + "invalid type: ");
  }

  // One openable link last: once its start is seen, any earlier start would be too.
  expect_resolved(call("open_url", Json::object({{"url", "https://sentinel.test"}})), nullptr);
  const auto started = wait_for_starts(1);
  // Gives a start that is slower than the sentinel's time to leave its record before the exact
  // comparison.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(starts(), (std::vector<std::vector<std::string>>{{"https://sentinel.test"}}));
  (void)started;
}

TEST_F(OpenUrl, AnOpenerThatCannotStartGivesTheSystemsText) {
  ::setenv("PATH", (dir_ / "calls").string().c_str(), 1);  // holds no opener
  // Error 2 is the system's code for a missing file. The failed start is known before the command
  // answers, so it reaches the page as a rejection.
  expect_rejected(call("open_url", Json::object({{"url", "https://example.test"}})),
                  "Couldn't open the link: No such file or directory (os error 2)");
}

// ---- app_version ----

TEST(AppVersion, IsThePackageVersionText) {
  // A version with a pre-release and a build part shows that the text comes back whole, not just
  // its three numbers.
  shell::App app = testing::headless_app(testing::context_with_version("7.8.9-rc.1+build.5"));
  receipts::FakeSpooler spooler;
  // The command needs no arguments, so an object, null and a byte payload all lead to the same
  // answer.
  for (const shell::CommandArgs& args : {shell::CommandArgs(Json::object()), shell::CommandArgs(Json(nullptr)),
                                         shell::CommandArgs(std::vector<std::uint8_t>{9})}) {
    Answer answer;
    auto call = testing::make_call(app.handle(), "app_version", args, answer);
    ASSERT_TRUE(dispatch_command(call, spooler));
    ASSERT_TRUE(answer.given());
    EXPECT_TRUE(answer.reply()->ok);
    EXPECT_EQ(answer.reply()->value, Json("7.8.9-rc.1+build.5"));
  }
}

TEST(AppVersion, OfThisBuildIs0_1_32) {
  // The helper's default context carries the same version text, so the program's own context has
  // to be passed explicitly for this test to prove anything. The expected text must change
  // together with the package version.
  shell::App app = testing::headless_app(capabilities::build_app_context(capabilities::AssetTable({})));
  receipts::FakeSpooler spooler;
  Answer answer;
  auto call = testing::make_call(app.handle(), "app_version", Json::object(), answer);
  ASSERT_TRUE(dispatch_command(call, spooler));
  EXPECT_EQ(answer.reply()->value, Json("0.1.32"));
}

// ---- The printing commands, on the in-memory spooler ----

const std::string no_printer =
    "No printer found. Install your thermal printer in Windows, then pick it in the till.";

// The tests vary the name only; the port and the driver are fixed filler.
receipts::PrinterEntry printer(std::u16string name) {
  receipts::PrinterEntry entry;
  entry.printer_name = std::move(name);
  entry.port_name = u"USB001";
  entry.driver_name = u"Generic / Text Only";
  return entry;
}

class Printing : public ImmediateCommands {
 protected:
  // The variable is cleared so that error texts end in `backtrace: <disabled>` whatever the
  // environment of the test run holds.
  void SetUp() override {
    ::unsetenv("TILL_PRINT_BACKTRACE");
    // The default, Front, is listed second, so code that simply took the first printer would be
    // caught.
    spooler_.printers = {printer(u"Kitchen"), printer(u"Front")};
    spooler_.default_name = u"Front";
  }
  std::vector<std::u16string> printed_on() const {
    std::vector<std::u16string> names;
    for (const auto& job : spooler_.jobs) names.push_back(job.printer);
    return names;
  }
};

TEST_F(Printing, ChoosesTheNamedOrTheDefaultPrinterAndNeverSwapsOne) {
  struct Case {
    std::string label;
    Json args;
    bool has_default;
    std::optional<std::u16string> printed_on;  // none: "No printer found"
  };
  const Json bytes = Json::array({27, 64, 0, 72, 105, 255, 10});
  // Absent, null and empty all mean the default printer. Other text has to equal a printer's name
  // exactly, with case and blanks counted, and a name that isn't found is rejected even while a
  // default exists. A named printer works without any default.
  const std::vector<Case> cases = {
      {"printer absent", Json::object({{"data", bytes}}), true, u"Front"},
      {"printer null", {{"printer", nullptr}, {"data", bytes}}, true, u"Front"},
      {"printer empty", {{"printer", ""}, {"data", bytes}}, true, u"Front"},
      {"printer named", {{"printer", "Kitchen"}, {"data", bytes}}, true, u"Kitchen"},
      {"named, other case", {{"printer", "kitchen"}, {"data", bytes}}, true, std::nullopt},
      {"named, trailing blank", {{"printer", "Kitchen "}, {"data", bytes}}, true, std::nullopt},
      {"named, unknown", {{"printer", "Bar"}, {"data", bytes}}, true, std::nullopt},
      {"no default", {{"data", bytes}}, false, std::nullopt},
      {"named without default", {{"printer", "Kitchen"}, {"data", bytes}}, false, u"Kitchen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The spooler is shared by all rows, so old jobs are dropped to let the row count its own.
    spooler_.jobs.clear();
    spooler_.default_name = c.has_default ? std::optional<std::u16string>(u"Front") : std::nullopt;
    const shell::Reply reply = call("print_raw", c.args);
    if (!c.printed_on) {
      expect_rejected(reply, no_printer);
      EXPECT_TRUE(spooler_.jobs.empty());
      continue;
    }
    expect_resolved(reply, nullptr);
    ASSERT_EQ(spooler_.jobs.size(), 1u);
    const auto& job = spooler_.jobs[0];
    EXPECT_EQ(job.printer, *c.printed_on);
    // `RAW` tells the Windows spooler to pass the bytes to the device as they are.
    EXPECT_EQ(job.datatype, u"RAW");
    EXPECT_FALSE(job.output_file_given);
    EXPECT_TRUE(job.ended);
    // The numbers 27, 64, 0, 72, 105, 255, 10 as seven bytes. The explicit length keeps the zero
    // in the middle; without it the expected string would end after the first two bytes.
    EXPECT_EQ(job.pages, (std::vector<std::string>{std::string("\x1b@\0Hi\xff\n", 7)}));
    // Empty job options: named by the time in milliseconds.
    EXPECT_FALSE(job.document_name.empty());
    // `all_of` also holds for an empty name, hence the separate check just before it.
    EXPECT_TRUE(std::all_of(job.document_name.begin(), job.document_name.end(),
                            [](char16_t unit) { return unit >= u'0' && unit <= u'9'; }));
  }
  // Covers the whole loop: printed and rejected calls alike must leave no printer handle open.
  EXPECT_EQ(spooler_.open_handles(), 0);
}

TEST_F(Printing, EveryByteValueAndAnEmptyDocumentArriveUnchanged) {
  Json all = Json::array();
  std::string expected;
  // Includes 0, which ends a C string, 10 and 13, which text modes may rewrite, and 128 to 255,
  // which turn negative where `char` is signed. The cast keeps the bit pattern, so 255 is expected
  // as the byte ff.
  for (int value = 0; value < 256; ++value) {
    all.push_back(value);
    expected.push_back(static_cast<char>(value));
  }
  expect_resolved(call("print_raw", {{"data", all}}), nullptr);
  expect_resolved(call("print_raw", {{"data", Json::array()}}), nullptr);
  ASSERT_EQ(spooler_.jobs.size(), 2u);
  EXPECT_EQ(spooler_.jobs[0].pages, (std::vector<std::string>{expected}));
  // An empty document is not skipped: it still makes a job, with one page that holds no bytes.
  EXPECT_EQ(spooler_.jobs[1].pages, (std::vector<std::string>{""}));
}

TEST_F(Printing, BadArgumentsAreRefusedBeforeAnyPrinterIsLookedUp) {
  const std::string printer_refusal = "invalid args `printer` for command `print_raw`: ";
  const std::string data_refusal = "invalid args `data` for command `print_raw`: ";
  struct Case {
    shell::CommandArgs args;
    std::string text;
    bool whole = true;  // the whole text, or only its start
  };
  // 256 and -1 lie just outside the byte range 0 to 255 and count as invalid values, while 1.5 and
  // the text "1" are wrong types. A missing printer is accepted, so those rows complain about
  // `data`; a byte payload already fails at `printer`, which is read before it.
  const std::vector<Case> cases = {
      {Json::object(), data_refusal + "command print_raw missing required key data"},
      {Json::object({{"printer", "Front"}}), data_refusal + "command print_raw missing required key data"},
      {Json::array({1, 2}), data_refusal + "command print_raw missing required key data"},
      {std::vector<std::uint8_t>{1, 2},
       printer_refusal + "command print_raw expected a value for key printer but the IPC call used a bytes payload"},
      {Json::object({{"data", Json::array({256})}}), data_refusal + "invalid value: ", false},
      {Json::object({{"data", Json::array({1, -1})}}), data_refusal + "invalid value: ", false},
      {Json::object({{"data", Json::array({1.5})}}), data_refusal + "invalid type: ", false},
      {Json::object({{"data", Json::array({"1"})}}), data_refusal + "invalid type: ", false},
      {Json::object({{"data", "\x1b@"}}), data_refusal + "invalid type: ", false},
      {Json::object({{"data", nullptr}}), data_refusal + "invalid type: ", false},
      {Json::object({{"printer", 5}, {"data", Json::array({1})}}), printer_refusal + "invalid type: ", false},
      // Both wrong: the printer is read first.
      {Json::object({{"printer", false}, {"data", "x"}}), printer_refusal + "invalid type: ", false},
  };
  for (const Case& c : cases) {
    const shell::Reply reply = call("print_raw", c.args);
    // Only the start is compared where the text goes on with details of the value that was
    // refused.
    if (c.whole) {
      expect_rejected(reply, c.text);
    } else {
      expect_rejected_starting(reply, c.text);
    }
  }
  // The counters run over the whole loop, so a single row that got as far as the spooler would
  // show here.
  EXPECT_EQ(spooler_.enumerate_calls, 0);
  EXPECT_EQ(spooler_.opens, 0);
  EXPECT_TRUE(spooler_.jobs.empty());
}

TEST_F(Printing, AFailedJobGivesThePrintingErrorsDebugForm) {
  struct Case {
    std::string label;
    // Applied to the spooler just before the call, to make one step of the job fail.
    std::function<void(receipts::FakeSpooler&)> fault;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"datatype refused", [](auto& s) { s.refused_datatypes = {u"RAW"}; }, "StartDocPrinterW failed"},
      {"write fails", [](auto& s) { s.fail_write = true; }, "WritePrinter failed"},
  };
  for (const Case& fault_case : cases) {
    SCOPED_TRACE(fault_case.label);
    // A new spooler for every row keeps one fault from carrying over to the next. The printers and
    // the default are copied so that the lookup succeeds and the failure falls within the job.
    receipts::FakeSpooler faulty;
    faulty.printers = spooler_.printers;
    faulty.default_name = spooler_.default_name;
    fault_case.fault(faulty);
    Answer answer;
    auto command_call = testing::make_call(app_.handle(), "print_raw",
                                           Json::object({{"data", Json::array({1, 2, 3})}}), answer);
    ASSERT_TRUE(dispatch_command(command_call, faulty));
    // The page receives the error's complete debug form, so renaming or reordering the fields in
    // it changes the answer.
    expect_rejected(answer.reply().value(),
                    "Print failed: PrintersError { message: \"" + fault_case.message +
                        "\", failure: JobFailure, backtrace: <disabled> }");
    // The handle opened for the job has to be closed on the failure path too.
    EXPECT_EQ(faulty.open_handles(), 0);
  }
}

TEST_F(Printing, ListPrintersGivesNamesInSpoolerOrder) {
  // The helper sets an empty name, which `reset()` then removes, leaving an entry with no name at
  // all. Such an entry is left out of the list and does not appear as an empty string.
  receipts::PrinterEntry nameless = printer(u"");
  nameless.printer_name.reset();
  spooler_.printers = {printer(u"Kitchen"), nameless, printer(u"Fr\u00f6nt \U0001F9FE")};
  expect_resolved(call("list_printers", Json::object()), Json::array({"Kitchen", "Fr\u00f6nt \U0001F9FE"}));

  spooler_.printers.clear();
  expect_resolved(call("list_printers", Json::object()), Json::array());

  spooler_.printers = {printer(u"Kitchen")};
  // A failed listing is answered with an empty list, not an error. A printer is set just before,
  // so the empty answer can only come from the failure.
  spooler_.cannot_enumerate = true;
  expect_resolved(call("list_printers", Json::object()), Json::array());
}

// The spooler is asked for one listing and at most once for the default's name per command
// (each a size query and its fill); a print does not list again to check the default.
TEST_F(Printing, EachCommandListsOnceAndAsksForTheDefaultOnce) {
  spooler_.printers = {printer(u"Kitchen"), printer(u"Bar"), printer(u"Front")};
  const Json bytes = Json::array({27, 64});
  const std::vector<std::pair<std::string, Json>> calls = {
      {"print_raw", Json::object({{"data", bytes}})},
      {"print_raw", {{"printer", "Bar"}, {"data", bytes}}},
      {"list_printers", Json::object()},
      {"default_printer", Json::object()},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command + " " + args.dump());
    // Reset for each command, so that the numbers below are its own.
    spooler_.enumerate_calls = 0;
    spooler_.default_printer_calls = 0;
    const shell::Reply reply = call(command, args);
    EXPECT_TRUE(reply.ok) << reply.value.dump();
    EXPECT_EQ(spooler_.enumerate_calls, 2);
    // Expected of all four calls, even of a print on a named printer and of `list_printers`, whose
    // answers don't depend on the default.
    EXPECT_EQ(spooler_.default_printer_calls, 2);
  }
}

TEST_F(Printing, DefaultPrinterGivesItsNameOrNull) {
  expect_resolved(call("default_printer", Json::object()), "Front");
  spooler_.default_name.reset();
  expect_resolved(call("default_printer", Json::object()), nullptr);
  spooler_.default_name = u"Front";
  // The default's name is still set but no longer among the listed printers, and then the answer
  // is null as well.
  spooler_.printers.clear();
  expect_resolved(call("default_printer", shell::CommandArgs(std::vector<std::uint8_t>{})), nullptr);
}

}  // namespace
}  // namespace till::app
