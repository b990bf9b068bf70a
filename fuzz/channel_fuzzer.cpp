// The channel's request and message handling on the real capability table. The first byte picks
// the road and, for a request, its content type (0 JSON, 1 raw bytes, 2 JSON with byte arrays out
// of band); "KEY" in the input stands for the run's invoke key.
// Request: method, path, Origin, success id, error id, the byte-arrays header, body
//          (newline-separated; the body takes the rest).
// Message: the committed page's address, a newline, the message text as the bridge hands it over.
// Every request must be answered exactly once, and a message at most once.
#include <memory>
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
                    else if (!bytes) call.reply.reject(bytes.error());
                    else call.reply.resolve(static_cast<std::uint64_t>(bytes->bytes().size()));
                    return true;
                  },
                  host};
};

constexpr const char* content_types[] = {"application/json", "application/octet-stream",
                                         "application/vnd.tillshell.call"};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  if (size == 0) return 0;
  const std::string text = with_key(till::fuzz::text_of(data + 1, size - 1));
  const unsigned road = data[0] % 4;
  if (road < 3) {
    const auto f = till::fuzz::fields(text, 7);
    Request request{.method = std::string(f[0]), .path = std::string(f[1]),
                    .headers = {{"Origin", std::string(f[2])}, {"Tillshell-Ok", std::string(f[3])},
                                {"Tillshell-Err", std::string(f[4])}, {"Tillshell-Parts", std::string(f[5])},
                                {"Tillshell-Key", std::string(kKey)}, {"Content-Type", content_types[road]}},
                    .body = std::vector<std::uint8_t>(f[6].begin(), f[6].end()),
                    .window_label = data[0] % 8 < 4 ? "main" : "board",
                    .webview_label = "main"};
    int answers = 0;
    world.channel.handle_request(std::move(request), [&answers](Response) { ++answers; });
    if (answers != 1) till::fuzz::broken("a request was not answered exactly once", text);
  } else {
    const auto f = till::fuzz::fields(text, 2);
    int answers = 0;
    world.channel.handle_message({std::string(f[1]), std::string(f[0]), "main", "main"},
                                 [&answers](std::string) { ++answers; });
    if (answers > 1) till::fuzz::broken("a message was answered more than once", text);
  }
  return 0;
}
