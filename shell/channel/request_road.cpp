// The command-request road: a POST on the command scheme per call, answered by its response.
#include <memory>
#include <utility>

#include "shell/channel/channel.h"
#include "shell/channel/channel_parts.h"
#include "shell/channel/invoke_key.h"
#include "shell/channel/json_text.h"
#include "support/ascii_case.h"
#include "support/percent_decoding.h"

namespace till::shell::channel {
namespace {

// The request's fields; the message road carries the same ones in its text.
constexpr std::string_view key_header = "Tillshell-Key";
constexpr std::string_view ok_header = "Tillshell-Ok";
constexpr std::string_view err_header = "Tillshell-Err";
constexpr std::string_view json_type = "application/json";
constexpr std::string_view bytes_type = "application/octet-stream";
// The byte arrays, then the JSON; the parts header says how long each is and where it goes.
constexpr std::string_view call_type = "application/vnd.tillshell.call";
constexpr std::string_view parts_header = "Tillshell-Parts";

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first match wins. A missing header and an empty one look the same to callers. The result is
// a view into the headers, which must outlive it.
std::string_view find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (support::equal_ignoring_ascii_case(key, name)) return value;
  }
  return {};
}

Response text_response(int status, std::string reason, std::string_view origin, std::string_view type,
                       std::string_view body) {
  Response response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers.emplace_back("Content-Type", std::string(type));
  // Without this header the engine keeps a page of another origin from reading the answer.
  if (!origin.empty()) response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
  response.body.assign(body.begin(), body.end());
  return response;
}

Response transport_error(int status, std::string_view origin, std::string_view text) {
  return text_response(status, status == 405 ? "Method Not Allowed" : "Bad Request", origin,
                       "text/plain; charset=utf-8", text);
}

// Answered before the key check, because a preflight names the headers the page wants to send but
// does not carry their values. The requested list is echoed, or "*" stands in when there is none;
// the answer may be cached for 86400 seconds, a day.
Response preflight(const Headers& headers, std::string_view origin) {
  Response answer = text_response(204, "No Content", origin, "text/plain", {});
  answer.headers.emplace_back("Access-Control-Allow-Methods", "POST");
  const auto asked = find_header(headers, "Access-Control-Request-Headers");
  answer.headers.emplace_back("Access-Control-Allow-Headers", asked.empty() ? std::string("*") : std::string(asked));
  answer.headers.emplace_back("Access-Control-Max-Age", "86400");
  return answer;
}

}  // namespace

std::string_view Response::header(std::string_view name) const { return find_header(headers, name); }

// Checks run in a fixed order: preflight, key, method, command name, callback ids, argument type.
// Each failure responds once and returns; only a call that passes them all reaches dispatch, which
// then owns the answer through the reply handle.
void Channel::handle_request(Request request, Respond respond) {
  // Copied into a string because the reply handle below keeps it beyond the request's life.
  const std::string origin(find_header(request.headers, "Origin"));
  if (support::equal_ignoring_ascii_case(request.method, "OPTIONS")) {
    respond(preflight(request.headers, origin));
    return;
  }
  if (!same_key(find_header(request.headers, key_header), parts_->invoke_key)) {
    note_wrong_key();
    Response failed;
    // No text and no origin header are set, so the answer itself gives no reason.
    failed.status = 0;
    respond(std::move(failed));
    return;
  }
  if (!support::equal_ignoring_ascii_case(request.method, "POST")) {
    respond(transport_error(405, origin, "commands are sent with POST"));
    return;
  }
  // The name is the escaped path after its slash: "/plugin%3Aevent%7Clisten" calls
  // "plugin:event|listen".
  auto name = request.path.starts_with('/')
                  ? support::percent_decode(std::string_view(request.path).substr(1), support::StrayPercent::Refused)
                  : std::nullopt;
  if (!name) {
    respond(transport_error(400, origin, "the request names no command"));
    return;
  }
  // The ids are only checked for form here: on this road the answer travels as the response, whose
  // status tells success from refusal.
  const auto ok_id = parse_callback_id(find_header(request.headers, ok_header));
  const auto err_id = parse_callback_id(find_header(request.headers, err_header));
  if (!ok_id || !err_id) {
    respond(transport_error(400, origin, "the request lacks its callback ids"));
    return;
  }
  const auto type = find_header(request.headers, "Content-Type");
  Incoming incoming;
  // std::function needs a callable that can be copied; sharing the body lets all copies refer to
  // the same one.
  auto body = std::make_shared<RequestBody>(std::move(request.body));
  // Types are matched by their beginning, so parameters may follow, as in "application/json;
  // charset=utf-8".
  if (type.starts_with(bytes_type)) {
    // Nothing is read yet: the body is taken when this function is called. It holds its own copy
    // of the name, which is moved away further down.
    incoming.read_args = [body, name = *name]() -> Result<CommandArgs> {
      auto bytes = body->take();
      if (!bytes) return err("the arguments of command " + name + " could not be read");
      return CommandArgs(std::move(*bytes));
    };
  } else if (type.starts_with(json_type)) {
    incoming.read_args = [body, name = *name]() -> Result<CommandArgs> {
      auto bytes = body->take();
      if (!bytes) return err("the arguments of command " + name + " could not be read");
      // This view is valid only until the function returns, as the bytes are local to it.
      const std::string_view json(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      return arguments_of(name, json, {}, {});
    };
  } else if (type.starts_with(call_type)) {
    // The list of byte arrays comes from a header, so a malformed one is refused here without
    // touching the body.
    auto parts = parse_request_parts(find_header(request.headers, parts_header));
    if (!parts) {
      respond(transport_error(400, origin, "the request's byte arrays are not listed as they should be"));
      return;
    }
    incoming.read_args = [body, name = *name, parts = std::move(*parts)]() {
      return request_arguments(name, *body, parts);
    };
  } else {
    respond(transport_error(400, origin, "the arguments are neither JSON nor bytes"));
    return;
  }
  incoming.name = std::move(*name);
  // The caller is judged by its Origin header. An absent one, or the "null" of an opaque origin,
  // is no absolute URL and so matches no grant.
  incoming.context = classify(origin);
  incoming.window_label = std::move(request.window_label);
  incoming.webview_label = std::move(request.webview_label);
  // The responder is moved only now, since the refusals above still needed it. Command results and
  // command refusals both go out as JSON, with 200 or 400, whereas transport errors are plain
  // text.
  incoming.reply = ReplyHandle([respond = std::move(respond), origin](Reply reply) {
    respond(text_response(reply.ok ? 200 : 400, reply.ok ? "OK" : "Bad Request", origin, json_type,
                          write_json(reply.value)));
  });
  parts_->dispatch(std::move(incoming));
}

}  // namespace till::shell::channel
