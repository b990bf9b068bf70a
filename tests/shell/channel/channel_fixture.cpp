/*
 * Stands in for a page on one side of a command channel and for the program on the other, so that
 * a test can make one call over either road and compare the results as equal values. The send
 * method writes the call out as a request or a message, hands it to the channel, and turns the
 * response, or the script left in the host, into an Outcome. The program's handler notes what it
 * saw in the fixture's vectors, which grow until a test clears them.
 */
#include "channel_fixture.h"

#include <ostream>

#include "support/url.h"

namespace till::shell::channel::testing {

// The reply is JSON text inside a JSON string literal, so it is parsed twice. The slice keeps both
// quotes: in f("{}"); open is 1 and close is 5, and the four characters from index 2 are the
// literal. A script without these brackets fails the test and yields id 0 with a null payload.
ScriptReply decode_reply_script(const std::string& script) {
  const auto open = script.find("(\"");
  // Searched from the end, because a payload's own text may hold the same three characters.
  const auto close = script.rfind("\");");
  if (open == std::string::npos || close == std::string::npos) {
    ADD_FAILURE() << "not a reply script: " << script;
    return {};
  }
  const auto text = Json::parse(script.substr(open + 1, close - open)).get<std::string>();
  const auto message = Json::parse(text);
  return {message.at("id").get<std::uint32_t>(), message.at("payload")};
}

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::None:
      return out << "no answer";
    case Outcome::Kind::Ok:
      return out << "ok " << outcome.value.dump();
    case Outcome::Kind::Error:
      return out << "error " << outcome.value.dump();
    case Outcome::Kind::Failed:
      return out << "failed load";
  }
  return out;
}

std::string origin_of(const std::string& page) {
  auto url = support::parse_url(page);
  // An address that does not parse is its own origin, unchanged.
  if (!url) return page;
  std::string origin = url->protocol + "://" + url->hostname;
  if (!url->port.empty()) origin += ":" + url->port;
  return origin;
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::uint32_t group = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                                (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    for (std::size_t j = 0; j < 4; ++j) {
      // A group of n bytes gives n + 1 digits, then padding: the byte 1 becomes AQ==, the bytes 1
      // and 2 become AQI=.
      text += i + j <= bytes.size() ? digits[(group >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return text;
}

std::string ChannelFixture::message_text(const std::string& lines) const {
  return key + origin_of(std::string(build::vendor_origin)) + "\n" + lines;
}

std::optional<ScriptReply> ChannelFixture::message_reply() {
  // Taking empties the host's list, so a second call without a new answer returns nullopt.
  auto scripts = host.taken_scripts();
  if (scripts.empty()) return std::nullopt;
  EXPECT_EQ(scripts.size(), 1u);
  return decode_reply_script(scripts.front().second);
}

ChannelFixture::ChannelFixture() : context(capabilities::build_app_context(capabilities::AssetTable({}))) {
  for (const char* label : {"main", "board", "cfd"}) {
    host.windows[label].title = std::string("window ") + label;
  }
  CommandHandler program = [this](CommandCall& call) {
    // Noted before the name is matched, so the list also holds calls refused for their arguments
    // and names turned down below.
    program_ran.push_back(call.name);
    if (call.name == "app_version") {
      call.reply.resolve(context.package.version.to_string());
    } else if (call.name == "open_url") {
      auto url = read_required_text(call, "url");
      if (!url) call.reply.reject(url.error());
      else call.reply.resolve(nullptr);
    } else if (call.name == "print_raw") {
      auto printer = read_optional_text(call, "printer");
      // A bad printer ends the reading, so a call wrong in both arguments is refused for its
      // printer.
      auto data = printer ? read_byte_list(call, "data") : Result<ByteList>(err(printer.error()));
      if (!data) {
        call.reply.reject(data.error());
      } else {
        printed.emplace_back(data->bytes().begin(), data->bytes().end());
        // Kept for comparing addresses only; nothing here keeps the bytes behind it alive.
        printed_at.push_back(data->bytes().data());
        call.reply.resolve(nullptr);
      }
    } else if (call.name == "open_floor_board") {
      // Left unanswered: the test resolves or rejects the kept handle itself.
      kept_replies.push_back(call.reply);
    } else {
      // Tells the channel that the program has no such command; the channel then words the
      // refusal.
      return false;
    }
    return true;
  };
  channel = std::make_unique<Channel>(key, context, plugins, program, host);
}

ChannelFixture::~ChannelFixture() = default;

std::optional<Response> ChannelFixture::request(Request request) {
  std::optional<Response> response;
  // The callback writes to a local, so this suits only calls answered before handle_request
  // returns. A call whose reply is kept needs a callback with storage of its own.
  channel->handle_request(std::move(request), [&](Response r) { response = std::move(r); });
  return response;
}

Outcome ChannelFixture::send(Road road, const PageCall& call) {
  const std::string& call_key = call.key ? *call.key : key;
  const std::uint32_t ok_id = 1111, err_id = 2222;
  if (road == Road::Request) {
    Request req{.method = "POST", .path = "/", .headers = {}, .body = {}, .window_label = call.window,
                .webview_label = call.window};
    for (char c : call.command) {  // percent-encoded like the page script's encodeURIComponent
      const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
      if (plain) {
        req.path += c;
      } else {
        char escaped[4];
        // Without the cast a negative char would widen to an int and print as FFFFFFC3 instead of
        // C3.
        std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
        req.path += escaped;
      }
    }
    const std::string origin = call.origin ? *call.origin : origin_of(call.page);
    req.headers = {{"Origin", origin}, {"Tillshell-Ok", std::to_string(ok_id)},
                   {"Tillshell-Err", std::to_string(err_id)}};
    if (!call.key || !call.key->empty()) req.headers.emplace_back("Tillshell-Key", call_key);
    if (const auto* json = std::get_if<Json>(&call.args)) {
      req.headers.emplace_back("Content-Type", "application/json");
      const auto text = json->dump();
      req.body = std::vector<std::uint8_t>(text.begin(), text.end());
    } else {
      req.headers.emplace_back("Content-Type", "application/octet-stream");
      req.body = std::get<std::vector<std::uint8_t>>(call.args);
    }
    auto response = request(std::move(req));
    if (!response) return {};
    // Status 0 marks a load that was ended; it has no JSON body to parse.
    if (response->status == 0) return Outcome::failed();
    EXPECT_EQ(response->header("Access-Control-Allow-Origin"), origin);
    const Json value = Json::parse(response->body.begin(), response->body.end());
    return response->status == 200 ? Outcome::ok(value) : Outcome{Outcome::Kind::Error, value};
  }

  // For app_version without arguments, the lines after the origin are 1111 2222, then
  // "app_version", an empty parts line and {}.
  std::string message = call_key + (call.origin ? *call.origin : origin_of(call.page)) + "\n" +
                        std::to_string(ok_id) + " " + std::to_string(err_id) + "\n" + Json(call.command).dump() + "\n";
  if (const auto* json = std::get_if<Json>(&call.args)) {
    message += "\n" + json->dump();
  } else {  // an array as the whole arguments: one part, in place of the whole
    const auto& bytes = std::get<std::vector<std::uint8_t>>(call.args);
    message += "0:" + std::to_string(bytes.size()) + "\nnull\n" + base64_of(bytes);
  }
  channel->handle_message({message, call.page, call.window, call.window});
  auto scripts = host.taken_scripts();
  if (scripts.empty()) return {};
  EXPECT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts.front().first, call.window);
  const auto reply = decode_reply_script(scripts.front().second);
  // Which of the two ids comes back is the only sign of success or error on this road.
  EXPECT_TRUE(reply.id == ok_id || reply.id == err_id) << reply.id;
  return reply.id == ok_id ? Outcome::ok(reply.payload) : Outcome{Outcome::Kind::Error, reply.payload};
}

}  // namespace till::shell::channel::testing
