// The command channel: the one road from a page to the shell's and the program's commands.
//
// Platform-independent. A backend wires it up like this:
//  - at document start, in the TOP FRAME ONLY of every page: the scripts of `page_scripts()`
//    in the page's own world, in order, and `bridge_script()` in the script world named
//    `channel_world`. Sub-frames get nothing, so the invoke key never reaches a foreign frame.
//  - the scheme `command_scheme`, registered as secure and CORS-enabled: every request goes
//    to `Channel::handle_request` with the engine's view of it (the Origin header is the
//    requesting frame's real origin, which a page cannot forge). The body is read only when
//    the channel asks for it, after the key and the capability check.
//  - a script message handler named `message_handler`, registered in `channel_world` only:
//    every message goes to `Channel::handle_message` with the top-level page address as the
//    engine reports it. Only the bridge (top frame, channel world) can reach the handler; it
//    passes on the call events of the top frame's document, each behind the invoke key and the
//    document's origin as that world reads them, neither of which the page's world can touch.
//  - the scheme `content_scheme`, registered as secure and CORS-enabled: every request is
//    answered with `serve_local_content`.
//  - `ChannelHost`, through which the channel sends replies and events back to pages and
//    reads window state.
//
// ---- What travels ----
//
// A request (the first road), as the page script sends it:
//   POST tillcmd://localhost/<command name, percent-encoded>
//   Tillshell-Key: <the invoke key>
//   Tillshell-Ok: <success callback id>     Tillshell-Err: <error callback id>
//                                           (decimal, each below 2^32)
//   Content-Type: one of
//     application/json               the body is the arguments' JSON text (UTF-8);
//     application/octet-stream       the body is raw bytes: an array or a buffer given as the
//                                    whole arguments;
//     application/vnd.tillshell.call the arguments hold byte arrays (Uint8Array, ArrayBuffer):
//                                    the body is the arrays' bytes, one after the other in the
//                                    order of the list below, then the JSON text, where each
//                                    array stands as null. The header
//       Tillshell-Parts: <JSON size> <position>:<size> [<position>:<size> ...]
//                                    (decimal, single blanks) says how long the JSON and each
//                                    array is and where in the JSON each array goes.
// A position counts the values of the JSON text in the order in which they begin, from 0 (the
// arguments value itself): every object, array, string, number, true, false and null counts;
// object keys do not. The value at a listed position must be null, and the array's bytes take
// its place; positions rise strictly, so every array has one place and every place at most one
// array. Nothing else is ever turned into bytes: a string that looks like something stays a
// string. The sizes add up, without wrapping, to the body's length.
// Answers: 200 with the success value or 400 with the error value, both application/json;
// 400 or 405 with a text/plain transport error for a malformed request. A request without the
// run's key, or with a wrong one, ends at once as a failed load and is never read.
//
// A message (the fallback road): the page script raises a call event whose detail is
//   <success callback id> <error callback id>\n<command name as a JSON string>\n
//   <the list of positions and sizes, as above, empty without byte arrays>\n<arguments JSON>
//   [\n<an array's bytes, base64> ...]
// and the bridge hands the shell `<invoke key><the document's origin>\n<detail>`. The origin
// is the document's real one (`null` for an opaque origin, e.g. a sandboxed page): a call
// whose document is not of the origin of the page committed in the web view is refused as not
// allowed. Once the ids are read, every message is answered, refusals included. The answer
// goes back as `{"id": <the callback id>, "payload": <the value>}`, which the bridge hands to
// the page script.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capabilities/app_context.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace till::shell::channel {

// Requests on the command-request road: POST <command_scheme>://<command_host>/<name>.
inline constexpr std::string_view command_scheme = "tillcmd";
inline constexpr std::string_view command_host = "localhost";
// Local content: <content_scheme>://<content_host>/<path>, served from the AssetTable.
inline constexpr std::string_view content_scheme = "tillapp";
inline constexpr std::string_view content_host = "localhost";
// The isolated script world of the bridge and of the message handler, and the handler's name.
inline constexpr std::string_view channel_world = "tillshell-channel";
inline constexpr std::string_view message_handler = "tillshell";

// ---- Invoke key ----

// The 85 characters that serve as the key's digits, in digit order.
inline constexpr std::string_view key_digits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$()*+-./:;=?@[]^_{|}~";

// The run's invoke key from 16 bytes of the system's random source: 20 characters (four
// big-endian 32-bit numbers, five digits each, most significant first). Made once, when the
// application builder is created; kept in memory only.
std::string make_invoke_key();
// The same writing for given bytes.
std::string encode_invoke_key(const std::array<std::uint8_t, 16>& bytes);

// ---- What the backend hands over and gets back ----

// A request's body, read only when the channel asks for it: never for a request without the
// run's key or one that the capability check refuses.
class RequestBody {
 public:
  // Reads the next bytes into `into`, as many as it holds or as are left: the count, 0 at the
  // end of the body, nullopt when reading fails. Called on the main thread.
  using Read = std::function<std::optional<std::size_t>(std::span<std::uint8_t> into)>;

  RequestBody() = default;
  RequestBody(std::vector<std::uint8_t> bytes);  // NOLINT(google-explicit-constructor): a body held in memory
  RequestBody(std::initializer_list<std::uint8_t> bytes) : bytes_(bytes) {}
  explicit RequestBody(Read read) : read_(std::move(read)) {}

  // The whole body, taken once. With `size`, exactly that many bytes, read straight into one
  // buffer of that size: nullopt when the body is shorter or longer (or cannot be held).
  std::optional<std::vector<std::uint8_t>> take(std::optional<std::uint64_t> size = std::nullopt);

 private:
  std::vector<std::uint8_t> bytes_;
  Read read_;
};

// One request on the command scheme, as the engine reports it. Runs on the main thread.
struct Request {
  std::string method;                                        // "POST", "OPTIONS", …
  std::string path;                                          // URL path as received, e.g. "/app_version"
  std::vector<std::pair<std::string, std::string>> headers;  // every request header, Origin included
  RequestBody body;
  std::string window_label;
  std::string webview_label;
};

struct Response {
  // 0: no answer at all; the request ends as a failed load, as on a network error.
  int status = 200;
  std::string reason;                                        // "OK", "Bad Request", …
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type and CORS headers included
  std::vector<std::uint8_t> body;

  std::string_view header(std::string_view name) const;  // case-insensitive; empty when absent
};

// Called exactly once per request, possibly later and from any thread: the backend moves it
// to the main thread before it touches the engine.
using Respond = std::function<void(Response)>;

// The page committed in a web view, from its address as the engine reports it: never the
// address of a load still in progress, which the sending page may have started itself. Where
// its calls come from is worked out once, when the page is committed; copies share it.
class CommittedPage {
 public:
  CommittedPage() = default;
  CommittedPage(const std::string& uri);  // NOLINT(google-explicit-constructor): an address is a page
  // Null when the address is no absolute URL (an opaque origin, say): it matches no grant.
  const std::shared_ptr<const capabilities::ExecutionContext>& context() const { return context_; }
  // The page's origin as a document serialises it ("https://host[:port]"); empty without one.
  const std::string& origin() const { return origin_; }

 private:
  std::shared_ptr<const capabilities::ExecutionContext> context_;
  std::string origin_;
};

// One message of the message-channel road.
struct Message {
  // As the bridge hands it over: the invoke key (written in front by the bridge, so that it
  // never enters the page's world), the calling document's origin, then the page script's
  // call (see the top of this file).
  std::string text;
  CommittedPage page;  // the page committed in the web view when the message came
  std::string window_label;
  std::string webview_label;
};

// What the window plugin reads of a window; kept by the backend.
struct WindowState {
  std::string title;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  double scale_factor = 1.0;
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool enabled = true;
  bool always_on_top = false;
  std::optional<std::string> theme;  // "light" or "dark"; absent when unknown
};

// The backend's side of the channel.
class ChannelHost {
 public:
  virtual ~ChannelHost() = default;

  // The handle that command calls carry.
  virtual AppHandle app() = 0;

  // Runs `script` in `channel_world` of the top frame of the page in web view `webview_label`;
  // dropped when that web view is gone. Any thread: the backend moves it to the main thread.
  virtual void run_channel_script(const std::string& webview_label, std::string script) = 0;

  // ---- Main thread ----
  virtual std::vector<std::string> window_labels() = 0;  // in opening order
  virtual std::optional<WindowState> window_state(const std::string& label) = 0;
  virtual std::optional<MonitorInfo> current_monitor(const std::string& label) = 0;
  virtual std::optional<MonitorInfo> primary_monitor() = 0;
  virtual std::vector<MonitorInfo> available_monitors() = 0;
  virtual std::optional<PhysicalPosition> cursor_position() = 0;
  virtual Status<> toggle_maximize(const std::string& label) = 0;
  virtual Status<> close_window(const std::string& label) = 0;
};

// The page scripts, with the invoke key written into the first one.
struct PageScripts {
  std::vector<std::string> page_world;  // the channel's own script, then the global API scripts
  std::string channel_world;            // the bridge
};
PageScripts make_page_scripts(std::string_view invoke_key, const capabilities::GlobalScriptApi& api);

// Local content: the file under `path` ("/" and paths ending in "/" mean their index.html),
// with its type; 404 when the table has no such file.
Response serve_local_content(const capabilities::AssetTable& assets, std::string_view path);

class Channel {
 public:
  // `context`, `plugins` and `host` outlive the channel. `plugins` are the program's own;
  // the shell's built-in groups (window, app, event, webview, path, image, menu, resources,
  // tray) come with the channel.
  Channel(std::string invoke_key, const capabilities::AppContext& context,
          const std::vector<std::unique_ptr<Plugin>>& plugins, CommandHandler handler, ChannelHost& host);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Main thread. A call is checked and dispatched inside; its reply may come later.
  void handle_request(Request request, Respond respond);
  // A message's reply goes back by `reply` when given (the text for the message handler's
  // reply, which the bridge hands to the page script; called at most once, possibly later and
  // from any thread: the backend moves it to the main thread), else by `run_channel_script`.
  using ReplyText = std::function<void(std::string)>;
  void handle_message(Message message, ReplyText reply = {});

  // Main thread: the page in `webview_label` was replaced (navigation or reload); its event
  // listeners are forgotten.
  void page_replaced(const std::string& webview_label);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace till::shell::channel
