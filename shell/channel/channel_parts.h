// What the channel's own files share: the road a call takes after its transport, and the
// pieces both roads read and write. Not for backends: they use channel.h.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/channel/builtins.h"
#include "shell/channel/channel.h"

namespace till::shell::channel {

// A callback id: decimal digits, below 2^32.
std::optional<std::uint32_t> parse_callback_id(std::string_view text);

// Where a call comes from, from an address the engine reported; null when the address is no
// absolute URL (an opaque origin, say): such a caller matches no grant.
std::shared_ptr<const capabilities::ExecutionContext> classify(std::string_view address);

// A call after its transport. Its arguments are read only once the call has passed the
// capability check: the body of a refused request is never read.
struct Incoming {
  std::string name;
  std::function<Result<CommandArgs>()> read_args;
  std::shared_ptr<const capabilities::ExecutionContext> context;  // null: matches no grant
  std::string window_label;
  std::string webview_label;
  ReplyHandle reply;
};

struct Channel::Parts {
  std::string invoke_key;
  const capabilities::AppContext& context;
  const std::vector<std::unique_ptr<Plugin>>& plugins;
  CommandHandler handler;
  ChannelHost& host;
  BuiltinPlugins builtins;

  Plugin* find_plugin(std::string_view name) const;
  // The capability check, then the command: the program's own or a plugin's.
  void dispatch(Incoming incoming);
};

}  // namespace till::shell::channel
