/*
 * Keeps a table of page listeners and turns each emitted event into scripts for the web views that
 * listen. A page gives a callback id to "listen" and gets back a listener id, which "unlisten"
 * needs together with the event name. Both emit commands go through deliver, which picks the
 * matching listeners. One mutex guards the table and the id counter; arguments are read and
 * refused before it is taken.
 */
#include "shell/channel/event_commands.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "shell/channel/arguments.h"
#include "shell/channel/builtins.h"

namespace till::shell::channel {
namespace {

// Plain ASCII ranges, so the answer does not depend on the locale and bytes of other alphabets are
// refused. "order/paid:2" passes; "order paid" and the empty name do not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<std::string> read_event_name(CommandCall& call) {
  auto name = read_required_text(call, "event");
  if (!name) return name;
  if (!valid_event_name(*name)) {
    return err("event name `" + *name + "` may only hold letters, digits, `-`, `/`, `:` and `_`");
  }
  return name;
}

}  // namespace

EventGroup::EventGroup(ChannelHost& host) : CommandGroup("event"), host_(host) {
  add("listen", [this](CommandCall& call) {
    auto event = read_event_name(call);
    if (!event) return call.reply.reject(event.error());
    auto handler = read_callback_id(call, "handler");
    if (!handler) return call.reply.reject(handler.error());
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_id_++;
    // The label comes from the call, not from its arguments, so a page can only register listeners
    // for its own web view.
    listeners_.push_back({id, std::move(*event), *handler, call.webview_label});
    call.reply.resolve(id);
  });
  add("unlisten", [this](CommandCall& call) {
    auto event = read_event_name(call);
    if (!event) return call.reply.reject(event.error());
    auto id = read_callback_id(call, "eventId");
    if (!id) return call.reply.reject(id.error());
    std::lock_guard lock(mutex_);
    // All three must match, so knowing an id is not enough to remove another web view's listener.
    // When nothing matches, the call still resolves with null.
    std::erase_if(listeners_, [&](const Listener& listener) {
      return listener.id == *id && listener.event == *event && listener.webview_label == call.webview_label;
    });
    call.reply.resolve(nullptr);
  });
  add("emit", [this](CommandCall& call) {
    auto event = read_event_name(call);
    if (!event) return call.reply.reject(event.error());
    auto payload = read_optional_value(call, "payload");
    if (!payload) return call.reply.reject(payload.error());
    // A null target reaches the listeners of every web view, the sender's own included.
    deliver(*event, *payload, nullptr);
    call.reply.resolve(nullptr);
  });
  add("emit_to", [this](CommandCall& call) {
    auto target = read_required_text(call, "target");
    if (!target) return call.reply.reject(target.error());
    auto event = read_event_name(call);
    if (!event) return call.reply.reject(event.error());
    auto payload = read_optional_value(call, "payload");
    if (!payload) return call.reply.reject(payload.error());
    // The target is compared with web view labels. A label without listeners is no error: nothing
    // is run and the call resolves.
    deliver(*event, *payload, &*target);
    call.reply.resolve(nullptr);
  });
}

// Scripts are collected under the lock and run after it is released, so a host call that leads
// back into this group does not meet a held mutex. A listener removed in between can therefore
// still get its script. Two matching listeners in one web view give two scripts, each with its own
// id.
void EventGroup::deliver(const std::string& event, const Json& payload, const std::string* only_webview) {
  std::vector<std::pair<std::string, std::string>> scripts;
  {
    std::lock_guard lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.event != event || (only_webview && listener.webview_label != *only_webview)) continue;
      const Json message = {{"event", event}, {"id", listener.id}, {"payload", payload}};
      scripts.emplace_back(listener.webview_label, reply_script(listener.handler, message));
    }
  }
  for (auto& [webview, script] : scripts) host_.run_channel_script(webview, std::move(script));
}

// Without this, the next page in the same web view would be sent scripts for callback ids it never
// registered.
void EventGroup::forget_page(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& listener) { return listener.webview_label == webview_label; });
}

}  // namespace till::shell::channel
