// The event group: page events between the shell's pages.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "shell/channel/channel.h"
#include "shell/channel/command_group.h"

namespace till::shell::channel {

// Listeners live per web view until their page goes.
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

}  // namespace till::shell::channel
