#include "shell/channel/channel.h"

#include <cstdio>
#include <memory>
#include <random>

#include "shell/channel/builtins.h"
#include "shell/channel/json_text.h"
#include "shell/channel/page_script_sources.h"
#include "support/url.h"

namespace till::shell::channel {

namespace {

// Request headers of the command-request road; the message road carries the same fields.
constexpr std::string_view key_header = "Tillshell-Key";
constexpr std::string_view ok_header = "Tillshell-Ok";
constexpr std::string_view err_header = "Tillshell-Err";
constexpr std::string_view json_type = "application/json";
constexpr std::string_view bytes_type = "application/octet-stream";
// JSON followed by the byte arrays it refers to; the sizes header tells where each part ends.
constexpr std::string_view call_type = "application/vnd.tillshell.call";
constexpr std::string_view sizes_header = "Tillshell-Bytes";
constexpr std::size_t deepest_arguments = 128;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return {};
}

// Compares without stopping at the first difference, so timing tells nothing of the key.
bool same_key(std::string_view given, std::string_view key) {
  if (given.size() != key.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (given[i] ^ key[i]));
  }
  return difference == 0;
}

void note_wrong_key() { std::fputs("command channel: dropped a call with a wrong invoke key\n", stderr); }

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> callback_id(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  const auto number = value.get<std::uint64_t>();
  if (number > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string_view content_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".ico", "image/x-icon"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}};
  for (const auto& [extension, type] : types) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

Response text_response(int status, std::string reason, std::string_view origin, std::string_view type,
                       std::string_view body) {
  Response response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers.emplace_back("Content-Type", std::string(type));
  if (!origin.empty()) response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  response.body.assign(body.begin(), body.end());
  return response;
}

Response transport_error(int status, std::string_view origin, std::string_view text) {
  return text_response(status, status == 405 ? "Method Not Allowed" : "Bad Request", origin,
                       "text/plain; charset=utf-8", text);
}

}  // namespace

// A reply of the message road as the bridge hands it to the page script.
std::string reply_text(std::uint32_t id, const Json& payload) { return write_json({{"id", id}, {"payload", payload}}); }

std::string reply_script(std::uint32_t id, const Json& payload) {
  std::string script = "globalThis.";
  script.append(bridge_deliver_function).append(" && globalThis.").append(bridge_deliver_function);
  script.append("(").append(script_string(reply_text(id, payload))).append(");");
  return script;
}

namespace {

// Where a call comes from, from an address the engine reported; nullopt when the address is
// no absolute URL (an opaque origin, say): such a caller matches no grant.
std::shared_ptr<const capabilities::ExecutionContext> classify(std::string_view address) {
  auto url = support::parse_url(address);
  if (!url) return nullptr;
  if (url->protocol == content_scheme) {
    const std::string& host = url->hostname;
    const bool own_host = host == content_host || host == std::string(content_scheme) + ".localhost" ||
                          host == std::string(command_scheme) + ".localhost";
    if (own_host) return std::make_shared<const capabilities::ExecutionContext>(capabilities::ExecutionContext::local());
  }
  return std::make_shared<const capabilities::ExecutionContext>(capabilities::ExecutionContext::remote(std::move(*url)));
}

// Arguments of a request still to be read: JSON text, then byte arrays that the JSON refers to,
// each standing in it as the text `<mark>:<index>`.
struct ArgumentsText {
  std::vector<std::uint8_t> body;
  std::size_t json_size = 0;
  std::string mark;
  std::vector<std::size_t> array_sizes;
};

// The parts of a body as its sizes header "<json size> <mark> <array size>..." names them;
// nullopt when they do not add up to the body.
std::optional<ArgumentsText> split_body(std::vector<std::uint8_t> body, std::string_view sizes) {
  ArgumentsText text;
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= sizes.size();) {
    const auto blank = std::min(sizes.find(' ', at), sizes.size());
    words.push_back(sizes.substr(at, blank - at));
    at = blank + 1;
  }
  if (words.size() < 2 || words[1].empty()) return std::nullopt;
  const auto size_of = [](std::string_view word) -> std::optional<std::size_t> {
    if (word.empty() || word.size() > 12) return std::nullopt;
    std::size_t value = 0;
    for (char c : word) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
  };
  auto json_size = size_of(words[0]);
  if (!json_size) return std::nullopt;
  std::size_t total = *json_size;
  for (std::size_t i = 2; i < words.size(); ++i) {
    auto size = size_of(words[i]);
    if (!size) return std::nullopt;
    text.array_sizes.push_back(*size);
    total += *size;
  }
  if (total != body.size()) return std::nullopt;
  text.json_size = *json_size;
  text.mark = std::string(words[1]) + ":";
  text.body = std::move(body);
  return text;
}

// Puts each byte array of `text` in place of its mark in `value`, as JSON bytes.
void put_byte_arrays(Json& value, const ArgumentsText& text) {
  if (text.array_sizes.empty()) return;
  std::vector<std::size_t> starts;
  std::size_t start = text.json_size;
  for (auto size : text.array_sizes) {
    starts.push_back(start);
    start += size;
  }
  std::vector<Json*> pending = {&value};
  while (!pending.empty()) {
    Json* node = pending.back();
    pending.pop_back();
    if (node->is_structured()) {
      for (auto& child : *node) pending.push_back(&child);
      continue;
    }
    if (!node->is_string()) continue;
    const std::string_view found = node->get_ref<const std::string&>();
    if (!found.starts_with(text.mark)) continue;
    const auto index = parse_decimal_u32(found.substr(text.mark.size()));
    if (!index || *index >= starts.size()) continue;
    const auto first = text.body.begin() + static_cast<std::ptrdiff_t>(starts[*index]);
    *node = Json::binary(std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(text.array_sizes[*index])));
  }
}

// A call after its transport: the arguments may still be unparsed request bytes.
struct Incoming {
  std::string name;
  std::variant<CommandArgs, ArgumentsText> args;
  std::shared_ptr<const capabilities::ExecutionContext> context;  // null: matches no grant
  std::string window_label;
  std::string webview_label;
  ReplyHandle reply;
};

}  // namespace

std::string encode_invoke_key(const std::array<std::uint8_t, 16>& bytes) {
  std::string key;
  key.reserve(20);
  for (std::size_t word = 0; word < 4; ++word) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[word * 4 + i];
    char digits[5];
    for (int i = 4; i >= 0; --i) {
      digits[i] = key_digits[value % 85];
      value /= 85;
    }
    key.append(digits, 5);
  }
  return key;
}

std::string make_invoke_key() {
  std::unique_ptr<std::random_device> source;
  try {
    source = std::make_unique<std::random_device>("getentropy");
  } catch (const std::exception&) {
    source = std::make_unique<std::random_device>();
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = (*source)();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return encode_invoke_key(bytes);
}

std::string_view Response::header(std::string_view name) const { return find_header(headers, name); }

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

Response serve_local_content(const capabilities::AssetTable& assets, std::string_view path) {
  auto decoded = percent_decode(path);
  std::string key = decoded ? *decoded : std::string(path);
  if (key.empty() || key.back() == '/') key += "index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  auto bytes = assets.get(key);
  if (!bytes) return text_response(404, "Not Found", {}, "text/plain; charset=utf-8", "not found");
  Response response;
  response.reason = "OK";
  response.headers.emplace_back("Content-Type", std::string(content_type_of(key)));
  response.body = std::move(*bytes);
  return response;
}

struct Channel::Parts {
  std::string invoke_key;
  const capabilities::AppContext& context;
  const std::vector<std::unique_ptr<Plugin>>& plugins;
  CommandHandler handler;
  ChannelHost& host;
  BuiltinPlugins builtins;

  Plugin* find_plugin(std::string_view name) const {
    for (const auto& plugin : builtins.all) {
      if (plugin->name() == name) return plugin.get();
    }
    for (const auto& plugin : plugins) {
      if (plugin->name() == name) return plugin.get();
    }
    return nullptr;
  }

  void dispatch(Incoming incoming);
};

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

  CommandCall call{name, Json(), incoming.window_label, incoming.webview_label, host.app(), incoming.reply};
  if (auto* text = std::get_if<ArgumentsText>(&incoming.args)) {
    const auto json_end = text->body.begin() + static_cast<std::ptrdiff_t>(text->json_size);
    auto parsed = Json::parse(text->body.begin(), json_end, nullptr, false);
    if (parsed.is_discarded()) {
      call.reply.reject("the arguments of command " + name + " are not valid JSON");
      return;
    }
    put_byte_arrays(parsed, *text);
    call.args = std::move(parsed);
  } else {
    call.args = std::move(std::get<CommandArgs>(incoming.args));
  }
  // Copying or writing JSON recurses once per level: arguments nested without end would
  // overflow the stack of whichever command copies them.
  if (const auto* json = std::get_if<Json>(&call.args); json && json_depth(*json) > deepest_arguments) {
    call.reply.reject("the arguments of command " + name + " nest deeper than " +
                      std::to_string(deepest_arguments) + " levels");
    return;
  }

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

void Channel::handle_request(Request request, Respond respond) {
  const std::string origin(find_header(request.headers, "Origin"));
  if (equal_ignoring_case(request.method, "OPTIONS")) {
    Response preflight = text_response(204, "No Content", origin, "text/plain", {});
    preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    const auto asked = find_header(request.headers, "Access-Control-Request-Headers");
    preflight.headers.emplace_back("Access-Control-Allow-Headers", asked.empty() ? std::string("*") : std::string(asked));
    preflight.headers.emplace_back("Access-Control-Max-Age", "86400");
    respond(std::move(preflight));
    return;
  }
  if (!same_key(find_header(request.headers, key_header), parts_->invoke_key)) {
    note_wrong_key();
    return;
  }
  if (!equal_ignoring_case(request.method, "POST")) {
    respond(transport_error(405, origin, "commands are sent with POST"));
    return;
  }
  auto name = request.path.starts_with('/') ? percent_decode(std::string_view(request.path).substr(1)) : std::nullopt;
  if (!name) {
    respond(transport_error(400, origin, "the request names no command"));
    return;
  }
  const auto ok_id = parse_decimal_u32(find_header(request.headers, ok_header));
  const auto err_id = parse_decimal_u32(find_header(request.headers, err_header));
  if (!ok_id || !err_id) {
    respond(transport_error(400, origin, "the request lacks its callback ids"));
    return;
  }
  const auto type = find_header(request.headers, "Content-Type");
  Incoming incoming;
  if (type.starts_with(bytes_type)) {
    incoming.args = CommandArgs(std::move(request.body));
  } else if (type.starts_with(json_type)) {
    const auto size = request.body.size();
    incoming.args = ArgumentsText{std::move(request.body), size, {}, {}};
  } else if (type.starts_with(call_type)) {
    auto text = split_body(std::move(request.body), find_header(request.headers, sizes_header));
    if (!text) {
      respond(transport_error(400, origin, "the request's byte arrays do not add up to its body"));
      return;
    }
    incoming.args = std::move(*text);
  } else {
    respond(transport_error(400, origin, "the arguments are neither JSON nor bytes"));
    return;
  }
  incoming.name = std::move(*name);
  incoming.context = classify(origin);
  incoming.window_label = std::move(request.window_label);
  incoming.webview_label = std::move(request.webview_label);
  incoming.reply = ReplyHandle([respond = std::move(respond), origin](Reply reply) {
    respond(text_response(reply.ok ? 200 : 400, reply.ok ? "OK" : "Bad Request", origin, json_type,
                          write_json(reply.value)));
  });
  parts_->dispatch(std::move(incoming));
}

void Channel::handle_message(Message message, ReplyText reply_by_handler) {
  const std::string_view text = message.text;
  const std::string_view key = parts_->invoke_key;
  if (text.size() < key.size() || !same_key(text.substr(0, key.size()), key)) {
    note_wrong_key();
    return;
  }
  // Parsing is iterative and nothing below copies or writes a field: a value nested without
  // end is only ever looked at from the top.
  auto parsed = Json::parse(text.substr(key.size()), nullptr, false);
  if (!parsed.is_object()) return;
  const auto field = [&](std::string_view name) -> const Json* {
    const auto found = parsed.find(name);
    return found == parsed.end() ? nullptr : &*found;
  };
  const Json* ok_field = field("ok");
  const Json* err_field = field("err");
  const auto ok_id = ok_field ? callback_id(*ok_field) : std::nullopt;
  const auto err_id = err_field ? callback_id(*err_field) : std::nullopt;
  if (!ok_id || !err_id) return;  // nowhere to answer

  ChannelHost& host = parts_->host;
  auto reply = ReplyHandle([&host, webview = message.webview_label, ok = *ok_id, err = *err_id,
                            by_handler = std::move(reply_by_handler)](Reply answer) {
    const std::uint32_t id = answer.ok ? ok : err;
    if (by_handler) by_handler(reply_text(id, answer.value));
    else host.run_channel_script(webview, reply_script(id, answer.value));
  });
  const Json* name = field("cmd");
  if (!name || !name->is_string()) {
    reply.reject("the message names no command");
    return;
  }
  Incoming incoming;
  incoming.name = name->get<std::string>();
  const auto args = parsed.find("args");
  incoming.args = CommandArgs(args == parsed.end() ? Json::object() : std::move(*args));
  incoming.context = message.page.context();
  incoming.window_label = std::move(message.window_label);
  incoming.webview_label = std::move(message.webview_label);
  incoming.reply = std::move(reply);
  parts_->dispatch(std::move(incoming));
}

CommittedPage::CommittedPage(const std::string& uri) : context_(classify(uri)) {}

void Channel::page_replaced(const std::string& webview_label) { parts_->builtins.events->forget_page(webview_label); }

}  // namespace till::shell::channel
