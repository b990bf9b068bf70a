// The message road: the bridge's script messages, for pages whose requests cannot go through.
#include <memory>
#include <utility>

#include "shell/channel/builtins.h"
#include "shell/channel/channel.h"
#include "shell/channel/channel_parts.h"
#include "shell/channel/invoke_key.h"
#include "shell/channel/json_text.h"
#include "shell/channel/page_script_sources.h"
#include "support/url.h"

namespace till::shell::channel {
namespace {

// A reply as the bridge hands it to the page script.
std::string reply_text(std::uint32_t id, const Json& payload) {
  return "{\"id\":" + std::to_string(id) + ",\"payload\":" + write_json(payload) + "}";
}

// The next line, or the rest when no newline is left.
std::string_view take_line_or_rest(std::string_view& text) {
  if (auto line = take_line(text)) return *line;
  return std::exchange(text, {});
}

// "<ok id> <err id>"
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_callback_ids(std::string_view line) {
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto ok = parse_callback_id(line.substr(0, blank));
  const auto err = parse_callback_id(line.substr(blank + 1));
  if (!ok || !err) return std::nullopt;
  return std::pair{*ok, *err};
}

}  // namespace

std::string reply_script(std::uint32_t id, const Json& payload) {
  std::string script = "globalThis.";
  script.append(bridge_deliver_function).append(" && globalThis.").append(bridge_deliver_function);
  script.append("(").append(script_string(reply_text(id, payload))).append(");");
  return script;
}

CommittedPage::CommittedPage(const std::string& uri) : context_(classify(uri)) {
  auto url = support::parse_url(uri);
  if (!url || url->hostname.empty()) return;
  origin_ = url->protocol + "://" + url->hostname;
  if (!url->port.empty()) origin_ += ":" + url->port;
}

void Channel::handle_message(Message message, ReplyText reply_by_handler) {
  auto text = std::make_shared<const std::string>(std::move(message.text));
  std::string_view rest = *text;
  const std::string_view key = parts_->invoke_key;
  if (rest.size() < key.size() || !same_key(rest.substr(0, key.size()), key)) {
    note_wrong_key();
    return;
  }
  rest.remove_prefix(key.size());
  const auto origin = take_line(rest);
  if (!origin) return;
  const auto ids = parse_callback_ids(take_line_or_rest(rest));
  if (!ids) return;  // nowhere to answer

  ChannelHost& host = parts_->host;
  auto reply = ReplyHandle([&host, webview = message.webview_label, ok = ids->first, err = ids->second,
                            by_handler = std::move(reply_by_handler)](Reply answer) {
    const std::uint32_t id = answer.ok ? ok : err;
    if (by_handler)
      by_handler(reply_text(id, answer.value));
    else
      host.run_channel_script(webview, reply_script(id, answer.value));
  });
  // Parsing is iterative and nothing below copies or writes a value before its depth is
  // checked: a value nested without end is only ever looked at from the top.
  const Json name = Json::parse(take_line_or_rest(rest), nullptr, false);
  if (!name.is_string()) {
    reply.reject("the message names no command");
    return;
  }
  Incoming incoming;
  incoming.name = name.get<std::string>();
  incoming.read_args = [text, rest, name = incoming.name] { return message_arguments(name, rest); };
  // Judged as the committed page only when the calling document is of that page's origin: a
  // document at the vendor's address with an opaque origin (a sandboxed page) is no page of
  // the vendor's.
  if (*origin == message.page.origin()) incoming.context = message.page.context();
  incoming.window_label = std::move(message.window_label);
  incoming.webview_label = std::move(message.webview_label);
  incoming.reply = std::move(reply);
  parts_->dispatch(std::move(incoming));
}

}  // namespace till::shell::channel
