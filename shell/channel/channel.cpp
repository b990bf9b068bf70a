/*
 * Carries calls from web pages to commands and sends their answers back. A call arrives either as
 * an HTTP-style request or as a text message; each entry point checks the invoke key first, then
 * the outer form of the call, and packs what it found into one Incoming. Both then meet in a
 * single dispatch, which asks the capability tables, reads the arguments and runs a plugin or the
 * program's handler. Arguments travel as a function rather than as data, so that dispatch decides
 * when they are read. The rest builds what the roads depend on: the key, the page scripts, local
 * files and the origin of the committed page.
 */
#include "shell/channel/channel.h"

#include <cstdio>
#include <memory>
#include <new>
#include <random>

#include "shell/channel/builtins.h"
#include "shell/channel/call_arguments.h"
#include "shell/channel/json_text.h"
#include "shell/channel/page_script_sources.h"
#include "support/base64.h"
#include "support/url.h"

namespace till::shell::channel {

namespace {

// Request headers of the command-request road; the message road carries the same fields.
constexpr std::string_view key_header = "Tillshell-Key";
constexpr std::string_view ok_header = "Tillshell-Ok";
constexpr std::string_view err_header = "Tillshell-Err";
constexpr std::string_view json_type = "application/json";
constexpr std::string_view bytes_type = "application/octet-stream";
// The byte arrays, then the JSON; the parts header says how long each is and where it goes.
constexpr std::string_view call_type = "application/vnd.tillshell.call";
constexpr std::string_view parts_header = "Tillshell-Parts";

// Folds ASCII letters only, so the result does not depend on the locale; bytes outside A to Z must
// match exactly.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Gives the first match, as a view into `headers`, so the list must outlive the result. A missing
// header and one with an empty value look the same to callers.
std::string_view find_header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return {};
}

// Compares without stopping at the first difference, so timing tells nothing of the key.
bool same_key(std::string_view given, std::string_view key) {
  // The loop indexes both texts by the key's length, so unequal lengths have to leave here. Only
  // the length can be learnt from this early return.
  if (given.size() != key.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Differing bits pile up in `difference` and are never cleared, so one unequal byte anywhere
    // leaves it nonzero at the end.
    difference = static_cast<unsigned char>(difference | (given[i] ^ key[i]));
  }
  return difference == 0;
}

// Prints a fixed text: neither the expected key nor the one offered reaches the log.
void note_wrong_key() { std::fputs("command channel: dropped a call with a wrong invoke key\n", stderr); }

// Accepts plain digits only: no sign, no blanks, no empty text. Leading zeros pass as long as the
// whole is at most ten characters. 4294967295 is taken, 4294967296 is refused.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  // Ten digits stay below 10^10, so the 64-bit sum cannot wrap before the range check after the
  // loop.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so a decoded percent sign is not decoded again: "%2541" becomes "%41". One
// malformed escape voids the whole text instead of being kept as it stands. A plus sign is left
// alone.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both hex digits must lie inside the text: "%4" at the end is refused, while "%41" with i = 0
    // just fits, as 2 < 3.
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
  // Matches the end of the path with case respected, so "/a.PNG" falls through to the general byte
  // type.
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
  // Without an origin the header is left out altogether; with one, the caller's own origin is
  // echoed so that the engine lets that page read the answer.
  if (!origin.empty()) response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  response.body.assign(body.begin(), body.end());
  return response;
}

// Knows two reasons only: any status other than 405 is labelled "Bad Request", so a new status
// needs its own text here.
Response transport_error(int status, std::string_view origin, std::string_view text) {
  return text_response(status, status == 405 ? "Method Not Allowed" : "Bad Request", origin,
                       "text/plain; charset=utf-8", text);
}

}  // namespace

// A reply of the message road as the bridge hands it to the page script.
std::string reply_text(std::uint32_t id, const Json& payload) {
  // The id goes in as a bare number, and the payload must be written as JSON by write_json, since
  // the pieces are joined as text without further escaping.
  return "{\"id\":" + std::to_string(id) + ",\"payload\":" + write_json(payload) + "}";
}

std::string reply_script(std::uint32_t id, const Json& payload) {
  // Builds `globalThis.f && globalThis.f("...")`: the test in front makes the script do nothing in
  // a page where the bridge has not defined its function. The reply goes in as a string literal,
  // not as script code.
  std::string script = "globalThis.";
  script.append(bridge_deliver_function).append(" && globalThis.").append(bridge_deliver_function);
  script.append("(").append(script_string(reply_text(id, payload))).append(");");
  return script;
}

namespace {

// Where a call comes from, from an address the engine reported; nullopt when the address is
// no absolute URL (an opaque origin, say): such a caller matches no grant.
std::shared_ptr<const capabilities::ExecutionContext> classify(std::string_view address) {
  // The test for null here is what gives an unparsable address no context; dispatch later refuses
  // such a caller whatever the command.
  auto url = support::parse_url(address);
  if (!url) return nullptr;
  if (url->protocol == content_scheme) {
    const std::string& host = url->hostname;
    // The scheme alone does not make a page local. Under `content_scheme` the host must be one of
    // these three; any other host falls through and is judged as remote, with its URL.
    const bool own_host = host == content_host || host == std::string(content_scheme) + ".localhost" ||
                          host == std::string(command_scheme) + ".localhost";
    if (own_host) return std::make_shared<const capabilities::ExecutionContext>(capabilities::ExecutionContext::local());
  }
  return std::make_shared<const capabilities::ExecutionContext>(capabilities::ExecutionContext::remote(std::move(*url)));
}

// A call after its transport. Its arguments are read only once the call has passed the
// capability check: the body of a refused request is never read.
struct Incoming {
  // Either a plain command name or "plugin:<plugin>|<command>"; dispatch tells them apart by the
  // prefix.
  std::string name;
  // Called at most once, by dispatch. It owns or shares whatever it reads from, because the entry
  // point's own parameters have been moved from by then.
  std::function<Result<CommandArgs>()> read_args;
  std::shared_ptr<const capabilities::ExecutionContext> context;  // null: matches no grant
  std::string window_label;
  std::string webview_label;
  ReplyHandle reply;
};

// The arguments from their JSON text and byte parts, or the refusal for the page.
Result<CommandArgs> arguments_of(std::string_view name, std::string_view json, std::span<const BytePart> parts,
                                 std::vector<std::vector<std::uint8_t>> bytes) {
  auto args = read_arguments(json, parts, std::move(bytes));
  // The reader reports only the kind of fault; the command's name is added here to make the text
  // that the page receives.
  if (!args) return err(arguments_refusal(args.error(), name));
  return CommandArgs(std::move(*args));
}

// The arguments of a request whose body holds byte parts (one or more) and then the JSON text.
// The first part becomes the body itself, cut to its size: the bytes of a receipt are never
// copied here.
Result<CommandArgs> request_arguments(std::string_view name, RequestBody& body, std::uint64_t json_size,
                                      const std::vector<BytePart>& parts) {
  // The announced sizes are summed before anything is read, and the body must then match the sum
  // exactly. With parts of 3 and 2 bytes and 19 bytes of JSON, 24 bytes are taken and the JSON
  // starts at offset 5. The iterator arithmetic below relies on this match.
  const auto total = total_size(parts, json_size);
  auto bytes = total ? body.take(*total) : std::nullopt;
  if (!bytes) return err(arguments_refusal(ArgumentsFault::BytesMismatch, name));
  const auto parts_end = bytes->begin() + static_cast<std::ptrdiff_t>(*total - json_size);
  // The JSON is copied out first, because it lies behind the parts and is lost when the buffer is
  // cut down to the first part.
  const std::string json(parts_end, bytes->end());
  std::vector<std::vector<std::uint8_t>> split(parts.size());
  // Starts behind the first part, which stays where it is. For sizes 3 and 2, the loop copies
  // bytes 3 and 4 into the second vector.
  auto from = bytes->begin() + static_cast<std::ptrdiff_t>(parts.front().size);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto to = from + static_cast<std::ptrdiff_t>(parts[i].size);
    split[i].assign(from, to);
    from = to;
  }
  // Must come after the loop: the later parts are still read from this buffer until then.
  // Shrinking a vector keeps its allocation, so the first part is not moved in memory.
  bytes->resize(parts.front().size);
  split.front() = std::move(*bytes);
  return arguments_of(name, json, parts, std::move(split));
}

// The next line of `text` (up to a newline, which is consumed); nullopt when no newline is left.
std::optional<std::string_view> take_line(std::string_view& text) {
  const auto newline = text.find('\n');
  // Leaves `text` untouched when there is no newline, which take_line_or_rest relies on to hand
  // out the remainder.
  if (newline == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, newline);
  text.remove_prefix(newline + 1);
  return line;
}

// The next line, or the rest when no newline is left.
std::string_view take_line_or_rest(std::string_view& text) {
  if (auto line = take_line(text)) return *line;
  // Empties `text` as it returns the rest, so a further call gives an empty line instead of the
  // same one again.
  return std::exchange(text, {});
}

// "<ok id> <err id>"
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_callback_ids(std::string_view line) {
  // Splits at the first blank: "12 13" gives 12 and 13. A second blank ends up in the second
  // number and makes it invalid, so stray spacing is refused.
  const auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto ok = parse_decimal_u32(line.substr(0, blank));
  const auto err = parse_decimal_u32(line.substr(blank + 1));
  if (!ok || !err) return std::nullopt;
  return std::pair{*ok, *err};
}

// The arguments of a message: the rest of its text after the command name.
Result<CommandArgs> message_arguments(std::string_view name, std::string_view text) {
  const auto misplaced = [&] { return err(arguments_refusal(ArgumentsFault::BytesMismatch, name)); };
  // An absent list line is a fault, but an empty one is normal and means that no byte arrays
  // follow.
  const auto part_list = take_line(text);
  const auto parts = part_list ? parse_byte_parts(*part_list) : std::nullopt;
  if (!parts) return misplaced();
  // Without parts, everything left is JSON and may contain newlines. With parts, the JSON has to
  // fit on one line, as the lines after it are byte arrays.
  if (parts->empty()) return arguments_of(name, text, {}, {});
  auto json = take_line(text);
  if (!json) return misplaced();
  std::vector<std::vector<std::uint8_t>> bytes;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    // Every part but the last must end in a newline; the last takes all that is left. For the list
    // "1:3 2:2", the JSON line is followed by "AQID\nBAU=": the first line decodes to bytes 1, 2,
    // 3 and the rest to 4, 5. Surplus lines would join the last part and go to the decoder with
    // it.
    const auto line = i + 1 < parts->size() ? take_line(text) : std::optional<std::string_view>(text);
    if (!line) return misplaced();
    auto decoded = support::base64_decode(*line);
    if (!decoded) return misplaced();
    bytes.push_back(std::move(*decoded));
  }
  return arguments_of(name, *json, *parts, std::move(bytes));
}
}  // namespace

std::string encode_invoke_key(const std::array<std::uint8_t, 16>& bytes) {
  std::string key;
  key.reserve(20);
  for (std::size_t word = 0; word < 4; ++word) {
    std::uint32_t value = 0;
    // The first byte of each group becomes the highest, so the text depends only on the bytes and
    // not on the machine's byte order.
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[word * 4 + i];
    char digits[5];
    // Filled from the back, because each remainder is the lowest digit still open. A word of 85
    // gives remainder 0, then 1, then zeros, written "00010". Five digits are enough, as 85^5 is
    // greater than 2^32, and small words keep their leading zeros, so the key is always 20
    // characters long.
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
    // A library that does not know this source name reports it by throwing, and the default source
    // is used then. The pointer lets the device be built in either branch and used after the try
    // block.
    source = std::make_unique<std::random_device>("getentropy");
  } catch (const std::exception&) {
    source = std::make_unique<std::random_device>();
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = (*source)();
    // Spreads all 32 bits of one draw over four bytes; four draws fill the array.
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return encode_invoke_key(bytes);
}

std::string_view Response::header(std::string_view name) const { return find_header(headers, name); }

RequestBody::RequestBody(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

std::optional<std::vector<std::uint8_t>> RequestBody::take(std::optional<std::uint64_t> size) {
  // Without a reader the body is already in memory. A wrong size is refused before anything is
  // moved, so the bytes stay in place after that refusal.
  if (!read_) {
    if (size && *size != bytes_.size()) return std::nullopt;
    return std::move(bytes_);
  }
  // Taking the reader out of the member means the source is read at most once: a later take finds
  // no reader and sees only the empty `bytes_`. The reader itself is released when this call
  // returns.
  const auto read = std::exchange(read_, {});
  std::vector<std::uint8_t> bytes;
  if (size) {
    // One buffer of the announced size, taken up only as the bytes arrive: a size the body
    // does not have costs nothing but the refusal.
    try {
      bytes.reserve(*size);
    } catch (const std::exception&) {  // more than can be held: std::bad_alloc, std::length_error
      return std::nullopt;
    }
  }
  // Pieces of at most 1 MiB against an announced size; a body of unknown size (the JSON of an
  // ordinary call, a few bytes) grows from a small buffer.
  const std::size_t piece = 1 << 20;
  for (;;) {
    const std::size_t done = bytes.size();
    // Reaching the announced size is not enough: one more byte is asked for, and only a clean end
    // of the body lets the bytes through. An announced size of 0 comes here at once.
    if (size && done == *size) {
      std::uint8_t beyond = 0;  // the body must end here
      const auto more = read(std::span(&beyond, 1));
      if (!more || *more != 0) return std::nullopt;
      return bytes;
    }
    // With a size of 2.5 MiB and reads that fill their room, the pieces are 1, 1 and 0.5 MiB.
    // Without a size, the room is 4096 bytes at first and then as much as is already held, so the
    // buffer doubles: 4096, 8192, 16384.
    const std::size_t room = size ? std::min<std::size_t>(static_cast<std::size_t>(*size) - done, piece)
                                  : std::max<std::size_t>(done, 4096);
    bytes.resize(done + room);
    const auto got = read(std::span(bytes).subspan(done));
    if (!got) return std::nullopt;
    // A read may deliver less than the room offered; cutting back to what arrived lets the next
    // round continue right behind it.
    bytes.resize(done + *got);
    if (*got == 0) {
      if (size) return std::nullopt;  // shorter than announced
      return bytes;
    }
  }
}

PageScripts make_page_scripts(std::string_view invoke_key, const capabilities::GlobalScriptApi& api) {
  PageScripts scripts;
  const auto with_key = [&](std::string_view source) {
    std::string script(source);
    // The placeholder must be in the source: if it is not found, `replace` throws
    // std::out_of_range. Only its first occurrence is filled in.
    const auto at = script.find(invoke_key_placeholder);
    script.replace(at, invoke_key_placeholder.size(), invoke_key);
    return script;
  };
  // The channel's own script must stand first, as the page world's scripts run in this order. The
  // global API scripts are added as they are, without the key.
  scripts.page_world.push_back(with_key(internal_script_source));
  if (api.enabled) {
    for (auto script : api.scripts) scripts.page_world.emplace_back(script);
  }
  scripts.channel_world = with_key(bridge_script_source);
  return scripts;
}

Response serve_local_content(const capabilities::AssetTable& assets, std::string_view path) {
  auto decoded = percent_decode(path);
  // A path with a broken escape is looked up as it was received, so it normally ends as a 404
  // rather than as an error of its own.
  std::string key = decoded ? *decoded : std::string(path);
  // The order matters: an empty path becomes "index.html" here and "/index.html" in the next step,
  // so `front` never meets an empty string. "/docs/" becomes "/docs/index.html" and "app.js"
  // becomes "/app.js".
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
  // Held by reference, like `plugins` and `host`: all three must live at least as long as these
  // parts.
  const capabilities::AppContext& context;
  const std::vector<std::unique_ptr<Plugin>>& plugins;
  CommandHandler handler;
  ChannelHost& host;
  BuiltinPlugins builtins;

  Plugin* find_plugin(std::string_view name) const {
    // The built-in plugins are asked first, so a plugin of the program that carries the same name
    // as one of them is not reached.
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

// Every path through here either rejects the call or hands it to a plugin or the handler, which
// then answers through the reply in the call.
void Channel::Parts::dispatch(Incoming incoming) {
  const std::string& name = incoming.name;
  const bool is_plugin = name.starts_with("plugin:");
  const bool local = incoming.context && incoming.context->kind == capabilities::ExecutionContext::Kind::Local;
  // One case goes unchecked: a local page calling a command of the program when the application
  // has no manifest. Plugin commands and remote or unknown callers are always checked.
  const bool checked = context.capabilities.has_app_manifest || !local || is_plugin;
  if (checked) {
    // A denial outweighs any grant, so the denied table is asked first.
    const auto& table = context.capabilities;
    const auto& window = incoming.window_label;
    const auto& webview = incoming.webview_label;
    // The test for a context comes first because the calls after it dereference the pointer.
    // Having no denial is not enough: at least one grant must also be found.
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
  CommandCall call{name, std::move(*args), incoming.window_label, incoming.webview_label, host.app(),
                   incoming.reply};

  if (is_plugin) {
    // Skips the 7 characters of "plugin:". "plugin:window|close" gives the plugin "window" and the
    // command "close"; without a bar, the whole rest is the plugin's name and the command is
    // empty.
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

// Defined here, where Parts is complete: the unique_ptr cannot delete the type from the header,
// which only declares it.
Channel::~Channel() = default;

void Channel::handle_request(Request request, Respond respond) {
  const std::string origin(find_header(request.headers, "Origin"));
  // Answered before the key check, because a CORS preflight only names the headers of the request
  // to come and does not carry their values. Refusing it would stop the real call from being sent.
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
    Response failed;
    // Status 0 gives the page a failed load without status or text, so it is not told why.
    failed.status = 0;
    respond(std::move(failed));
    return;
  }
  if (!equal_ignoring_case(request.method, "POST")) {
    respond(transport_error(405, origin, "commands are sent with POST"));
    return;
  }
  // The name is everything after the first slash, decoded: "/plugin%3Awindow%7Cclose" becomes
  // "plugin:window|close". A path without a leading slash is refused along with a badly escaped
  // one.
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
  // Shared because std::function requires a copyable lambda: copies then refer to one body and its
  // single read instead of each holding the bytes.
  auto body = std::make_shared<RequestBody>(std::move(request.body));
  // Tested as prefixes, so parameters such as "; charset=utf-8" may follow the type.
  if (type.starts_with(bytes_type)) {
    incoming.read_args = [body, name = *name]() -> Result<CommandArgs> {
      auto bytes = body->take();
      if (!bytes) return err("the arguments of command " + name + " could not be read");
      return CommandArgs(std::move(*bytes));
    };
  } else if (type.starts_with(json_type)) {
    incoming.read_args = [body, name = *name]() -> Result<CommandArgs> {
      auto bytes = body->take();
      if (!bytes) return err("the arguments of command " + name + " could not be read");
      const std::string_view json(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      return arguments_of(name, json, {}, {});
    };
  } else if (type.starts_with(call_type)) {
    // Only the header is parsed at this point; the body remains unread until the capability check
    // is passed.
    auto parts = parse_request_parts(find_header(request.headers, parts_header));
    if (!parts) {
      respond(transport_error(400, origin, "the request's byte arrays are not listed as they should be"));
      return;
    }
    incoming.read_args = [body, name = *name, parts = std::move(*parts)]() {
      return request_arguments(name, *body, parts.json_size, parts.parts);
    };
  } else {
    respond(transport_error(400, origin, "the arguments are neither JSON nor bytes"));
    return;
  }
  // Moved only now, since the lambdas above copied the name for their own use.
  incoming.name = std::move(*name);
  incoming.context = classify(origin);
  incoming.window_label = std::move(request.window_label);
  incoming.webview_label = std::move(request.webview_label);
  // Both callback ids were required above but are not used in the answer: on this road the outcome
  // shows in the status, 200 or 400.
  incoming.reply = ReplyHandle([respond = std::move(respond), origin](Reply reply) {
    respond(text_response(reply.ok ? 200 : 400, reply.ok ? "OK" : "Bad Request", origin, json_type,
                          write_json(reply.value)));
  });
  parts_->dispatch(std::move(incoming));
}

void Channel::handle_message(Message message, ReplyText reply_by_handler) {
  // `rest` and every line cut from it are views into this text. The argument reader keeps the
  // shared pointer beside its view, so the text lives as long as it may be read.
  auto text = std::make_shared<const std::string>(std::move(message.text));
  std::string_view rest = *text;
  const std::string_view key = parts_->invoke_key;
  if (rest.size() < key.size() || !same_key(rest.substr(0, key.size()), key)) {
    note_wrong_key();
    return;
  }
  rest.remove_prefix(key.size());
  const auto origin = take_line(rest);
  // Without a complete origin line no callback ids can follow, so the message is dropped
  // unanswered.
  if (!origin) return;
  const auto ids = parse_callback_ids(take_line_or_rest(rest));
  if (!ids) return;  // nowhere to answer

  ChannelHost& host = parts_->host;
  // Holds the host and copies of the label and ids but not the channel, so a late answer needs
  // only the host. The label is copied here because it is moved away further down.
  auto reply = ReplyHandle([&host, webview = message.webview_label, ok = ids->first, err = ids->second,
                            by_handler = std::move(reply_by_handler)](Reply answer) {
    const std::uint32_t id = answer.ok ? ok : err;
    if (by_handler) by_handler(reply_text(id, answer.value));
    else host.run_channel_script(webview, reply_script(id, answer.value));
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

CommittedPage::CommittedPage(const std::string& uri) : context_(classify(uri)) {
  auto url = support::parse_url(uri);
  // A page without a host may still have a context but keeps an empty origin, so a message with a
  // non-empty origin line does not match it.
  if (!url || url->hostname.empty()) return;
  // Path, query and fragment are left out, and the port is added only when the parsed URL has one,
  // to give the form in which a document states its origin.
  origin_ = url->protocol + "://" + url->hostname;
  if (!url->port.empty()) origin_ += ":" + url->port;
}

// Listeners live in the built-in event plugin, not in the channel; without this call they would
// stay registered for a page that no longer exists.
void Channel::page_replaced(const std::string& webview_label) { parts_->builtins.events->forget_page(webview_label); }

}  // namespace till::shell::channel
