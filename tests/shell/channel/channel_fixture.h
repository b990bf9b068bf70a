// A command channel on the real application context, with a host that keeps windows in memory
// and a small program that answers like the till's own commands.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "capabilities/app_context.h"
#include "shell/channel/channel.h"
#include "shell/command.h"

namespace till::shell::channel::testing {

class MemoryHost : public ChannelHost {
 public:
  AppHandle app() override { return AppHandle(nullptr); }
  void run_channel_script(const std::string& webview_label, std::string script) override {
    std::lock_guard lock(mutex);
    scripts.emplace_back(webview_label, std::move(script));
  }
  std::vector<std::string> window_labels() override {
    std::vector<std::string> labels;
    for (const auto& [label, state] : windows) labels.push_back(label);
    return labels;
  }
  std::optional<WindowState> window_state(const std::string& label) override {
    auto found = windows.find(label);
    if (found == windows.end()) return std::nullopt;
    return found->second;
  }
  std::optional<MonitorInfo> current_monitor(const std::string& label) override {
    if (!windows.contains(label) || monitors.empty()) return std::nullopt;
    return monitors.front();
  }
  std::optional<MonitorInfo> primary_monitor() override {
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }
  std::vector<MonitorInfo> available_monitors() override { return monitors; }
  std::optional<PhysicalPosition> cursor_position() override { return PhysicalPosition{3, 4}; }
  Status<> toggle_maximize(const std::string& label) override {
    windows.at(label).maximized = !windows.at(label).maximized;
    return ok_unit;
  }
  Status<> close_window(const std::string& label) override {
    if (!windows.erase(label)) return err("no window is labelled `" + label + "`");
    closed.push_back(label);
    return ok_unit;
  }

  std::vector<std::pair<std::string, std::string>> taken_scripts() {
    std::lock_guard lock(mutex);
    return std::exchange(scripts, {});
  }

  std::map<std::string, WindowState> windows;
  std::vector<MonitorInfo> monitors;
  std::vector<std::string> closed;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> scripts;
};

// A reply of the message road, taken out of the script that carries it.
struct ScriptReply {
  std::uint32_t id = 0;
  Json payload;
};
ScriptReply decode_reply_script(const std::string& script);

// What a page got back: nothing, a success value, an error value, or a failed load (a request
// the shell ended without an answer).
struct Outcome {
  enum class Kind { None, Ok, Error, Failed } kind = Kind::None;
  Json value;
  static Outcome ok(Json v) { return {Kind::Ok, std::move(v)}; }
  static Outcome error(std::string text) { return {Kind::Error, Json(std::move(text))}; }
  static Outcome failed() { return {Kind::Failed, Json()}; }
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
std::ostream& operator<<(std::ostream& out, const Outcome& outcome);

enum class Road { Request, Message };

// A call as the page script sends it: by default from `main` on the till page with the run's key.
struct PageCall {
  std::string command;
  std::variant<Json, std::vector<std::uint8_t>> args = Json::object();
  std::string window = "main";
  std::string page = std::string(build::vendor_origin) + "/checkout";
  std::optional<std::string> key;  // the run's key when absent; none at all when empty
  // The calling document's origin, as its request or the bridge reports it: the page's own
  // origin when absent.
  std::optional<std::string> origin;

  PageCall with(std::variant<Json, std::vector<std::uint8_t>> a) const { auto c = *this; c.args = std::move(a); return c; }
  PageCall in(std::string w) const { auto c = *this; c.window = std::move(w); return c; }
  PageCall on(std::string p) const { auto c = *this; c.page = std::move(p); return c; }
  PageCall keyed(std::string k) const { auto c = *this; c.key = std::move(k); return c; }
  PageCall from(std::string o) const { auto c = *this; c.origin = std::move(o); return c; }
};
inline PageCall call(std::string command) {
  PageCall c;
  c.command = std::move(command);
  return c;
}

class ChannelFixture : public ::testing::Test {
 protected:
  ChannelFixture();
  ~ChannelFixture() override;

  // Sends the call the way the page script would on `road` and returns what the page got.
  Outcome send(Road road, const PageCall& call);
  // The raw request road: the response, if any.
  std::optional<Response> request(Request request);
  // A message as the bridge hands it over: the key and the till page's origin, then the call's
  // lines as the page script writes them (ids, name, parts, arguments, the parts' bytes).
  std::string message_text(const std::string& lines) const;
  // The message road's answer, if any, from the scripts run in `main`.
  std::optional<ScriptReply> message_reply();

  capabilities::AppContext context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  MemoryHost host;
  std::string key = make_invoke_key();
  std::vector<std::string> program_ran;         // commands the program's handler saw
  std::vector<std::vector<std::uint8_t>> printed;  // data that reached the fake print command
  std::vector<const std::uint8_t*> printed_at;     // where the command found each in memory
  std::vector<ReplyHandle> kept_replies;        // calls of `open_floor_board`, answered later
  std::unique_ptr<Channel> channel;
};

std::string origin_of(const std::string& page);
std::string base64_of(const std::vector<std::uint8_t>& bytes);

}  // namespace till::shell::channel::testing
