// The seven commands as the till page calls them through the command channel, on the headless
// window backend with the Windows spooler, which hands its jobs to the private CUPS server of
// the driver (tests/receipts/wine_cups_driver.sh: queues Receipt, the default, Kitchen and
// Closed, which refuses jobs; their jobs land in TILL_CUPS_CAPTURE_FOLDER). The link handler is
// the recording stand-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "capabilities/app_context.h"
#include "shell/backend.h"
#include "shell/headless.h"
#include "shell/shell.h"
#include "src/lib/dispatch.h"
#include "tests/windows/stand_ins.h"

namespace till::windows_testing {
namespace {
using nlohmann::json;

const std::string vendor = std::string(build::vendor_origin);

// The capture folder of the driver's CUPS server, a path of the machine Wine runs on.
fs::path capture_folder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"TILL_CUPS_CAPTURE_FOLDER", folder, MAX_PATH);
  return fs::path(L"Z:" + std::wstring(folder, length));
}

std::vector<std::string> captured_jobs() {
  std::vector<std::string> jobs;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(capture_folder(), ignored)) {
    if (!entry.path().filename().wstring().starts_with(L"job-")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    jobs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return jobs;
}

class CommandsOnWindows : public ::testing::Test {
 protected:
  CommandsOnWindows() {
    shell::AppBuilder builder;
    builder.invoke_handler(app::dispatch_command_shim);
    auto built = builder.build(capabilities::build_app_context(capabilities::AssetTable({})),
                               shell::BackendKind::Headless, {"till"});
    EXPECT_TRUE(built.ok());
    app_ = std::make_unique<shell::App>(std::move(built.value()));
    handle_ = std::make_unique<shell::AppHandle>(app_->handle());
    shell::headless::set_monitors(*handle_,
                                  {shell::headless::monitor_at(0, 0), shell::headless::monitor_at(1920, 0, 1280, 1024),
                                   shell::headless::monitor_at(3200, 0, 1280, 1024)},
                                  0);
    EXPECT_TRUE(handle_->window("main", vendor + "/checkout").build().ok());
  }

  // One call on the command-request road, as the page in `window` makes it; the main thread (this
  // one) serves the window operations of a command that answers from a worker.
  std::pair<int, json> call(const std::string& command, const json& args, const std::string& window = "main") {
    std::optional<shell::channel::Response> response;
    const std::string body = args.dump();
    shell::headless::send_request(
        *handle_,
        {.method = "POST", .path = "/" + command,
         .headers = {{"Origin", vendor}, {"Tillshell-Key", handle_->backend()->state().invoke_key},
                     {"Tillshell-Ok", "1"}, {"Tillshell-Err", "2"}, {"Content-Type", "application/json"}},
         .body = std::vector<std::uint8_t>(body.begin(), body.end()), .window_label = window,
         .webview_label = window},
        [&](shell::channel::Response r) { response = std::move(r); });
    EXPECT_TRUE(shell::headless::pump_until(*handle_, [&] { return response.has_value(); },
                                            std::chrono::seconds(60)))
        << command;
    shell::headless::run_pending(*handle_);
    if (!response) return {0, nullptr};
    return {response->status, json::parse(response->body.begin(), response->body.end())};
  }

  std::unique_ptr<shell::App> app_;
  std::unique_ptr<shell::AppHandle> handle_;
};

TEST_F(CommandsOnWindows, TheSevenCommandsAnswerThePageThroughTheChannel) {
  EXPECT_EQ(call("app_version", json::object()), (std::pair<int, json>{200, "0.1.32"}));

  auto [listed_status, listed] = call("list_printers", json::object());
  EXPECT_EQ(listed_status, 200);
  std::vector<std::string> names = listed;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Closed", "Kitchen", "Küche-厨房", "Receipt"}));
  EXPECT_EQ(call("default_printer", json::object()), (std::pair<int, json>{200, "Receipt"}));

  // Every byte value, to the default printer, then three bytes to a named one, then to one whose
  // name is in other scripts.
  json all_bytes = json::array();
  std::string expected_job;
  for (int byte = 0; byte < 256; ++byte) {
    all_bytes.push_back(byte);
    expected_job += static_cast<char>(byte);
  }
  EXPECT_EQ(call("print_raw", {{"data", all_bytes}}), (std::pair<int, json>{200, nullptr}));
  EXPECT_EQ(call("print_raw", {{"printer", "Kitchen"}, {"data", {27, 64, 10}}}), (std::pair<int, json>{200, nullptr}));
  EXPECT_EQ(call("print_raw", {{"printer", "Küche-厨房"}, {"data", {66, 111, 110, 10}}}),
            (std::pair<int, json>{200, nullptr}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (captured_jobs().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> jobs = captured_jobs();
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs, (std::vector<std::string>{expected_job, "\x1b@\n", "Bon\n"}));

  // (Wine reports a job of a single byte to a refusing queue as printed; a longer one it refuses.)
  EXPECT_EQ(call("print_raw", {{"printer", "Closed"}, {"data", {27, 64, 10}}}).second,
            "Print failed: PrintersError { message: \"EndDocPrinter failed\", failure: JobFailure, backtrace: "
            "<disabled> }");
  EXPECT_EQ(call("print_raw", {{"printer", "Nowhere"}, {"data", {1}}}).second,
            "No printer found. Install your thermal printer in Windows, then pick it in the till.");

  {
    RecordFolder records;
    const ScopedLinkHandler handler;
    EXPECT_EQ(call("open_url", {{"url", "https://shop.example.test/help?q=a b"}}), (std::pair<int, json>{200, nullptr}));
    const json record = records.next_record();
    EXPECT_EQ(lower(record["program"]), lower(utf8_of(system_folder() / L"rundll32.exe")));
    EXPECT_EQ(record["arguments"].back(), "https://shop.example.test/help?q=a%20b");
  }
  EXPECT_EQ(call("open_url", {{"url", "ftp://shop.example.test/"}}).second,
            "Only http(s) and mailto links can be opened.");

  EXPECT_EQ(call("open_floor_board", json::object()), (std::pair<int, json>{200, nullptr}));
  EXPECT_EQ(call("open_customer_display", {{"autostart", true}}), (std::pair<int, json>{200, nullptr}));
  const auto board = shell::headless::window(*handle_, "board");
  const auto display = shell::headless::window(*handle_, "cfd");
  ASSERT_TRUE(board && display);
  EXPECT_EQ(board->url, vendor + "/floor-board");
  EXPECT_EQ(display->url, vendor + "/customer-display");
  EXPECT_TRUE(board->fullscreen && display->fullscreen);

  // A secondary window's page may not print: the channel refuses before any command runs.
  EXPECT_EQ(call("print_raw", {{"data", {1}}}, "board").second, "Command print_raw not allowed by ACL");
  EXPECT_EQ(captured_jobs().size(), 3u);
}

}  // namespace
}  // namespace till::windows_testing
