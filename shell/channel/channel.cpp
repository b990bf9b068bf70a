#include "shell/channel/channel.h"

#include <utility>

#include "shell/channel/channel_parts.h"
#include "shell/channel/page_script_sources.h"
#include "support/decimal.h"
#include "support/url.h"

namespace till::shell::channel {

std::optional<std::uint32_t> parse_callback_id(std::string_view text) {
  // Ten digits at most, however many of them are leading zeros.
  if (text.size() > 10) return std::nullopt;
  return support::parse_decimal<std::uint32_t>(text);
}

std::shared_ptr<const capabilities::ExecutionContext> classify(std::string_view address) {
  auto url = support::parse_url(address);
  if (!url) return nullptr;
  if (url->protocol == content_scheme) {
    const std::string& host = url->hostname;
    const bool own_host = host == content_host || host == std::string(content_scheme) + ".localhost" ||
                          host == std::string(command_scheme) + ".localhost";
    if (own_host)
      return std::make_shared<const capabilities::ExecutionContext>(capabilities::ExecutionContext::local());
  }
  return std::make_shared<const capabilities::ExecutionContext>(
      capabilities::ExecutionContext::remote(std::move(*url)));
}

PageScripts make_page_scripts(std::string_view invoke_key, const capabilities::GlobalScriptApi& api) {
  PageScripts scripts;
  const auto with_key = [&](std::string_view source) {
    std::string script(source);
    const auto at = script.find(invoke_key_placeholder);
    script.replace(at, invoke_key_placeholder.size(), invoke_key);
    return script;
  };
  scripts.page_world.push_back(with_key(internal_script_source));
  if (api.enabled) {
    for (auto script : api.scripts) scripts.page_world.emplace_back(script);
  }
  scripts.channel_world = with_key(bridge_script_source);
  return scripts;
}

Plugin* Channel::Parts::find_plugin(std::string_view name) const {
  for (const auto& plugin : builtins.all) {
    if (plugin->name() == name) return plugin.get();
  }
  for (const auto& plugin : plugins) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

void Channel::Parts::dispatch(Incoming incoming) {
  const std::string& name = incoming.name;
  const bool is_plugin = name.starts_with("plugin:");
  const bool local = incoming.context && incoming.context->kind == capabilities::ExecutionContext::Kind::Local;
  const bool checked = context.capabilities.has_app_manifest || !local || is_plugin;
  if (checked) {
    // A denial outweighs any grant, so the denied table is asked first.
    const auto& table = context.capabilities;
    const auto& window = incoming.window_label;
    const auto& webview = incoming.webview_label;
    const bool granted = incoming.context && !table.denies(name, *incoming.context, window, webview) &&
                         !table.lookup(name, *incoming.context, window, webview).empty();
    if (!granted) {
      incoming.reply.reject("Command " + name + " not allowed by ACL");
      return;
    }
  }

  auto args = incoming.read_args();
  incoming.read_args = nullptr;  // the request's body, released before the command runs
  if (!args) {
    incoming.reply.reject(std::move(args).error());
    return;
  }
  CommandCall call{name, std::move(*args), incoming.window_label, incoming.webview_label, host.app(), incoming.reply};

  if (is_plugin) {
    const std::string_view rest = std::string_view(name).substr(7);
    const auto bar = rest.find('|');
    const std::string plugin_name(rest.substr(0, bar));
    const std::string command(bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1));
    Plugin* plugin = find_plugin(plugin_name);
    if (!plugin) {
      call.reply.reject("plugin " + plugin_name + " not found");
    } else if (!plugin->handle(command, call)) {
      call.reply.reject("Command " + command + " not found");
    }
    return;
  }
  if (!handler || !handler(call)) call.reply.reject("Command " + name + " not found");
}

Channel::Channel(std::string invoke_key, const capabilities::AppContext& context,
                 const std::vector<std::unique_ptr<Plugin>>& plugins, CommandHandler handler, ChannelHost& host)
    : parts_(new Parts{std::move(invoke_key), context, plugins, std::move(handler), host,
                       make_builtin_plugins(host, context)}) {}

Channel::~Channel() = default;

void Channel::page_replaced(const std::string& webview_label) { parts_->builtins.events->forget_page(webview_label); }

}  // namespace till::shell::channel
