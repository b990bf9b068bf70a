// The shell's own command groups, reached as "plugin:<group>|<command>".
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities/app_context.h"
#include "shell/channel/channel.h"
#include "shell/command.h"

namespace till::shell::channel {

// The version of the window shell itself, as `plugin:app|tillshell_version` reports it.
inline constexpr std::string_view shell_version = "1.0.0";

// A group of commands by name; a command it does not list is not found.
class CommandGroup : public Plugin {
 public:
  using Command = std::function<void(CommandCall&)>;
  explicit CommandGroup(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  Status<> setup(AppHandle, const capabilities::Json&) override { return ok_unit; }
  bool handle(const std::string& command, CommandCall& call) override;

 protected:
  void add(std::string command, Command run) { commands_.emplace(std::move(command), std::move(run)); }

 private:
  std::string name_;
  std::map<std::string, Command, std::less<>> commands_;
};

// Page events between the shell's pages: listeners live per web view until their page goes.
class EventGroup : public CommandGroup {
 public:
  explicit EventGroup(ChannelHost& host);
  void forget_page(const std::string& webview_label);

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    std::uint32_t handler;
    std::string webview_label;
  };
  void deliver(const std::string& event, const Json& payload, const std::string* only_webview);

  ChannelHost& host_;
  std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::vector<Listener> listeners_;
};

struct BuiltinPlugins {
  std::vector<std::unique_ptr<Plugin>> all;
  EventGroup* events = nullptr;
};

BuiltinPlugins make_builtin_plugins(ChannelHost& host, const capabilities::AppContext& context);

// The script that runs the page's callback `id` with `payload` (a reply, or an event for a
// listener's lasting callback).
std::string reply_script(std::uint32_t id, const Json& payload);

}  // namespace till::shell::channel
