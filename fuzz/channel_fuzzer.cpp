// The channel's request and message handling on the real capability table. The first byte picks
// the road; "KEY" in the input stands for the run's invoke key.
// Request: method, path, Origin, success id, error id, body (newline-separated).
// Message: the page address, a newline, the message text.
#include <memory>
#include <mutex>
#include <string>

#include "capabilities/app_context.h"
#include "fuzz/fuzz_text.h"
#include "shell/channel/channel.h"
#include "shell/command.h"

namespace {
using namespace till::shell;
using namespace till::shell::channel;

constexpr std::string_view kKey = "0123456789ABCDEFGHIJ";

// Keeps windows in memory; scripts sent back to pages are dropped.
class MemoryHost final : public ChannelHost {
 public:
  AppHandle app() override { return AppHandle(nullptr); }
  void run_channel_script(const std::string&, std::string) override {}
  std::vector<std::string> window_labels() override { return {"main", "board"}; }
  std::optional<WindowState> window_state(const std::string& label) override {
    if (label != "main" && label != "board") return std::nullopt;
    return WindowState{};
  }
  std::optional<MonitorInfo> current_monitor(const std::string&) override { return std::nullopt; }
  std::optional<MonitorInfo> primary_monitor() override { return std::nullopt; }
  std::vector<MonitorInfo> available_monitors() override { return {}; }
  std::optional<PhysicalPosition> cursor_position() override { return PhysicalPosition{1, 2}; }
  till::Status<> toggle_maximize(const std::string&) override { return till::ok_unit; }
  till::Status<> close_window(const std::string&) override { return till::ok_unit; }
};

std::string with_key(std::string_view text) {
  std::string out(text);
  for (auto at = out.find("KEY"); at != std::string::npos; at = out.find("KEY", at + kKey.size())) {
    out.replace(at, 3, kKey);
  }
  return out;
}

struct World {
  till::capabilities::AppContext context = till::capabilities::build_app_context(till::capabilities::AssetTable({}));
  std::vector<std::unique_ptr<Plugin>> plugins;
  MemoryHost host;
  Channel channel{std::string(kKey), context, plugins,
                  [](CommandCall& call) {
                    // Reads like the till's commands do, and answers.
                    auto text = read_optional_text(call, "url");
                    auto bytes = read_byte_list(call, "data");
                    if (!text) call.reply.reject(text.error());
                    else call.reply.resolve(nullptr);
                    return true;
                  },
                  host};
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0) return 0;
  const std::string text = with_key(till::fuzz::text_of(data + 1, size - 1));
  if (data[0] % 2 == 0) {
    const auto f = till::fuzz::fields(text, 6);
    Request request{.method = std::string(f[0]), .path = std::string(f[1]),
                    .headers = {{"Origin", std::string(f[2])}, {"Tillshell-Ok", std::string(f[3])},
                                {"Tillshell-Err", std::string(f[4])}, {"Tillshell-Key", std::string(kKey)},
                                {"Content-Type", data[0] % 4 == 0 ? "application/json" : "application/octet-stream"}},
                    .body = std::vector<std::uint8_t>(f[5].begin(), f[5].end()),
                    .window_label = data[0] % 8 < 4 ? "main" : "board",
                    .webview_label = "main"};
    world.channel.handle_request(std::move(request), [](Response) {});
  } else {
    const auto f = till::fuzz::fields(text, 2);
    world.channel.handle_message({std::string(f[1]), std::string(f[0]), "main", "main"}, [](std::string) {});
  }
  return 0;
}
