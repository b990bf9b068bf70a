/*
 * Sends calls through a channel over both of its roads, requests and bridge messages, and checks
 * what the page gets back and what the program saw. The tests follow a call inward: first the key,
 * then the grants for its command, window and origin, then its arguments, and last the handler
 * that answers it. Whole calls go through the fixture's send, while tests of malformed text, byte
 * parts and deep nesting write the request or message by hand. Fixture tests each start with a
 * fresh context, so one may change the grants without affecting the next.
 */
#include <algorithm>
#include <thread>

#include "shell/channel/json_text.h"

#include "channel_fixture.h"

namespace till::shell::channel::testing {
namespace {

const std::string vendor = std::string(build::vendor_origin);
const std::string bare = "https://" + std::string(build::vendor_bare_domain);

// One call with the answer expected on the request road; on_road adapts it for messages. The last
// field says whether the program's handler is entered at all, so it is true for a call that the
// handler itself refuses over an argument, and false for window commands, which are answered
// elsewhere.
struct CheckCase {
  const char* what;
  PageCall call;
  Outcome expected;
  bool program_runs;
};

// Each refused call differs from a granted one in a single respect where possible, so that a
// failure points at one check. The wanted text tells the stages apart: "not allowed by ACL" comes
// from the grants, "not found" from routing after a grant, and "invalid args" from the handler's
// reading.
std::vector<CheckCase> order_of_checks() {
  const auto not_allowed = [](const std::string& name) { return Outcome::error("Command " + name + " not allowed by ACL"); };
  const auto version = Outcome::ok("0.1.32");
  return {
      {"the till page asks for the version", call("app_version"), version, true},
      {"from the bare domain", call("app_version").on(bare + "/checkout?x=1#top"), version, true},
      {"from local content", call("app_version").on("tillapp://localhost/index.html"), version, true},
      // Each ends at once, a request as a failed load (it used to stay pending with its body).
      {"a wrong key", call("app_version").keyed("00000000000000000000"), Outcome::failed(), false},
      {"no key", call("app_version").keyed(""), Outcome::failed(), false},
      {"a name that is no command", call("no_such_command"), not_allowed("no_such_command"), false},
      {"the empty name", call(""), not_allowed(""), false},
      {"names match exactly", call("App_version"), not_allowed("App_version"), false},
      {"a trailing blank", call("app_version "), not_allowed("app_version "), false},
      {"the updater's commands", call("plugin:updater|check"), not_allowed("plugin:updater|check"), false},
      {"the board may not print", call("print_raw").in("board"), not_allowed("print_raw"), false},
      {"the display may not ask the version", call("app_version").in("cfd"), not_allowed("app_version"),
       false},
      {"a label differing in case", call("app_version").in("Main"), not_allowed("app_version"), false},
      {"another origin in main", call("app_version").on("https://evil.example/checkout"),
       not_allowed("app_version"), false},
      {"the vendor's host over http", call("app_version").on("http://" + vendor.substr(8) + "/checkout"),
       not_allowed("app_version"), false},
      {"the vendor's host on another port", call("app_version").on(vendor + ":8443/checkout"),
       not_allowed("app_version"), false},
      {"an opaque origin", call("app_version").on("null"), not_allowed("app_version"), false},
      {"a sandboxed page at the vendor's address", call("app_version").from("null"), not_allowed("app_version"),
       false},
      {"a document of another origin than the page", call("app_version").from("https://evil.example"),
       not_allowed("app_version"), false},
      {"main may not close itself", call("plugin:window|close"), not_allowed("plugin:window|close"), false},
      {"a granted window query", call("plugin:window|is_visible"), Outcome::ok(true), false},
      {"a granted command without meaning here", call("plugin:window|activity_name"),
       Outcome::error("Command activity_name not found"), false},
      {"a granted group without meaning here", call("plugin:tray|new"), Outcome::error("Command new not found"),
       false},
      {"an argument refusal",
       call("open_url"),
       Outcome::error("invalid args `url` for command `open_url`: command open_url missing required key url"),
       true},
      {"an argument of the wrong type",
       call("open_url").with(Json{{"url", 5}}),
       Outcome::error("invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string"),
       true},
  };
}

// Only the bridge, which always holds the key, reaches the message road: there a wrong key is
// dropped, and there is no load to end.
Outcome on_road(Road road, Outcome expected) {
  return road == Road::Message && expected.kind == Outcome::Kind::Failed ? Outcome{} : expected;
}

TEST_F(ChannelFixture, EveryCallPassesTheChecksInOrderOnBothRoads) {
  for (Road road : {Road::Request, Road::Message}) {
    for (const auto& c : order_of_checks()) {
      // The handler's notes outlive a call, so without this an earlier success would count for the
      // next case.
      program_ran.clear();
      EXPECT_EQ(send(road, c.call), on_road(road, c.expected))
          << c.what << (road == Road::Request ? " (request)" : " (message)");
      EXPECT_EQ(!program_ran.empty(), c.program_runs) << c.what;
    }
  }
}

TEST_F(ChannelFixture, PluginRoutingRefusesWhatNobodyHandles) {
  // The till's grants name only known commands; grant three more to reach the routing texts.
  auto& allowed = context.capabilities.allowed_commands;
  // A copy, so the new entries do not depend on a reference into the table being extended.
  const auto grants = allowed.at("app_version");
  // The three names fail at different points: a plugin that is not registered, a plugin name with
  // no command after it, and a plain name for which the program's handler returns false.
  for (const char* name : {"plugin:nosuch|thing", "plugin:window", "not_a_program_command"}) allowed[name] = grants;
  for (Road road : {Road::Request, Road::Message}) {
    EXPECT_EQ(send(road, call("plugin:nosuch|thing")), Outcome::error("plugin nosuch not found"));
    // The two blanks are meant: without a bar in the name, the command part is empty.
    EXPECT_EQ(send(road, call("plugin:window")), Outcome::error("Command  not found"));
    EXPECT_EQ(send(road, call("not_a_program_command")),
              Outcome::error("Command not_a_program_command not found"));
  }
}

TEST_F(ChannelFixture, ADeniedCommandIsRefusedThoughGranted) {
  // Denied in `main` only: the same command from local content in `main` too, but not elsewhere.
  auto& capabilities = context.capabilities;
  // Must come before the next line. The denial copies the grant while it does not yet name the
  // board; copied afterwards, it would deny the board too, and the call from there below would
  // fail.
  capabilities.denied_commands["app_version"] = capabilities.allowed_commands.at("app_version");
  // Widens only the grant, so that the board is allowed and not denied, while main is both.
  capabilities.allowed_commands["app_version"].front().window_labels.emplace_back(support::Wildcard::compile("board").value());
  // The rules for closing a window do not cover the till page in main, so this denial exists but
  // must not touch the open_url call below. A denial counts only where its own window and origin
  // match.
  capabilities.denied_commands["open_url"] = capabilities.allowed_commands.at("plugin:window|close");
  for (Road road : {Road::Request, Road::Message}) {
    program_ran.clear();
    EXPECT_EQ(send(road, call("app_version")), Outcome::error("Command app_version not allowed by ACL"));
    EXPECT_EQ(send(road, call("app_version").on("tillapp://localhost/index.html")),
              Outcome::error("Command app_version not allowed by ACL"));
    EXPECT_EQ(send(road, call("app_version").in("board").on("tillapp://localhost/index.html")), Outcome::ok("0.1.32"));
    EXPECT_EQ(send(road, call("open_url").with(Json{{"url", "https://x.example"}})), Outcome::ok(nullptr));
    EXPECT_EQ(send(road, call("app_version").keyed("00000000000000000000")),  // the key still comes first
              on_road(road, Outcome::failed()));
    // Five calls were sent, and only the two that succeeded may have reached the handler.
    EXPECT_EQ(program_ran, (std::vector<std::string>{"app_version", "open_url"}));
  }
}

// The roads word the refusal differently. A request carries the array as a bare bytes payload,
// which has no keys, so reading the optional printer already fails. A message carries it as a JSON
// value, where a missing printer is accepted and the required data is the first thing found
// lacking.
TEST_F(ChannelFixture, AnArrayAsTheWholeArgumentsIsNeverPrinted) {
  const std::vector<std::uint8_t> bytes = {27, 64, 10};
  EXPECT_EQ(send(Road::Request, call("print_raw").with(bytes)),
            Outcome::error("invalid args `printer` for command `print_raw`: command print_raw expected a value for "
                           "key printer but the IPC call used a bytes payload"));
  EXPECT_EQ(send(Road::Message, call("print_raw").with(bytes)),
            Outcome::error("invalid args `data` for command `print_raw`: command print_raw missing required key data"));
  EXPECT_TRUE(printed.empty());

  // The same three bytes are printed once they stand under the data key, so the refusals above are
  // due to the shape of the arguments and not to the content.
  EXPECT_EQ(send(Road::Request, call("print_raw").with(Json{{"data", bytes}})), Outcome::ok(nullptr));
  EXPECT_EQ(printed, std::vector<std::vector<std::uint8_t>>{bytes});
}

using Parts = std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>>;

// The page script's request for arguments that hold byte arrays: the arrays' bytes, then the
// JSON, where each array stands as null; the parts header lists their positions and sizes.
Request bytes_request(const std::string& key, const std::string& json, const Parts& parts) {
  std::vector<std::uint8_t> body;
  std::string header = std::to_string(json.size());
  for (const auto& [position, bytes] : parts) {
    header += " " + std::to_string(position) + ":" + std::to_string(bytes.size());
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  body.insert(body.end(), json.begin(), json.end());
  return {.method = "POST", .path = "/print_raw",
          .headers = {{"Origin", vendor}, {"Tillshell-Key", key}, {"Tillshell-Ok", "1"}, {"Tillshell-Err", "2"},
                      {"Content-Type", "application/vnd.tillshell.call"}, {"Tillshell-Parts", header}},
          .body = std::move(body), .window_label = "main", .webview_label = "main"};
}

// Takes the request by value and changes only the list, so the body keeps its true length and can
// be made to disagree with the header.
Request with_parts_header(Request request, const std::string& header) {
  for (auto& [name, value] : request.headers) {
    if (name == "Tillshell-Parts") value = header;
  }
  return request;
}

// Separates three kinds of failure: no response at all, a load ended with status 0, and an error
// status. An error in JSON is the command's or the channel's own text; one of another content type
// is reported by its status number alone.
Outcome outcome_of(const std::optional<Response>& response) {
  if (!response) return {};
  if (response->status == 0) return Outcome::failed();
  if (response->header("Content-Type") != "application/json") {
    return Outcome::error("transport error " + std::to_string(response->status));
  }
  const Json value = Json::parse(response->body.begin(), response->body.end());
  return response->status == 200 ? Outcome::ok(value) : Outcome::error(value.get<std::string>());
}

TEST_F(ChannelFixture, ByteArraysTravelAsBytesAndReadAsTheNumbersWould) {
  std::vector<std::uint8_t> receipt(1 << 20);
  // Since 7 is odd, each run of 256 bytes holds every byte value once, zero and line breaks
  // included, so a road that treated the bytes as text would alter them.
  for (std::size_t i = 0; i < receipt.size(); ++i) receipt[i] = static_cast<std::uint8_t>(i * 7);
  // In the text printer is value 1 and data is value 2, so the receipt belongs to data. Numbering
  // by sorted key would put it under printer instead.
  EXPECT_EQ(outcome_of(request(bytes_request(key, R"({"printer":null,"data":null})", {{2, receipt}}))),
            Outcome::ok(nullptr));
  // Stops the test here on a mismatch, since the next line reads the first element.
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], receipt);

  // Wherever a byte array stands, a command reads what the same numbers in an array would give;
  // a text never turns into bytes, whatever it says.
  struct Case {
    std::string json;
    // Positions reach into nested values: in {"data":[null]} the object is 0, the array 1 and the
    // null 2.
    Parts parts;
    // The same arguments with each byte array spelled out as numbers; this is the reference the
    // byte form is held to.
    Json with_numbers;
  };
  const std::vector<Case> cases = {
      {R"({"printer":null,"data":[]})", {{1, {1, 2}}}, Json{{"printer", {1, 2}}, {"data", Json::array()}}},
      {R"({"data":[null]})", {{2, {1}}}, Json{{"data", {{1}}}}},
      {R"({"data":null,"printer":null})", {{1, {9}}, {2, {}}}, Json{{"data", {9}}, {"printer", Json::array()}}},
      {R"({"data":null,"text":"2:0"})", {{1, {}}}, Json{{"data", Json::array()}, {"text", "2:0"}}},
      {R"({"data":"1:1","more":null})", {{2, {5}}}, Json{{"data", "1:1"}, {"more", {5}}}},
  };
  for (const auto& c : cases) {
    printed.clear();
    const auto by_bytes = outcome_of(request(bytes_request(key, c.json, c.parts)));
    // Copied before the second call, because both calls print into the same vector.
    const auto by_bytes_printed = printed;
    printed.clear();
    // Compares the two answers with each other instead of with a fixed text, so cases that the
    // command refuses must be refused in the same words.
    EXPECT_EQ(by_bytes, send(Road::Request, call("print_raw").with(c.with_numbers))) << c.json;
    EXPECT_EQ(by_bytes_printed, printed) << c.json;
  }
}

TEST_F(ChannelFixture, TheLargestBytesOfACallReachTheCommandWithoutACopy) {
  // The first part is the request's body itself, cut to its size.
  auto request_with_receipt = bytes_request(key, R"({"data":null})", {{1, std::vector<std::uint8_t>(1 << 16, 7)}});
  // The body is taken out to learn the address of its buffer, then put back by a move, which hands
  // over the same buffer. Copying the vector here would change the address and make the check
  // below meaningless.
  auto body = request_with_receipt.body.take();
  const std::uint8_t* first_byte = body->data();
  request_with_receipt.body = std::move(*body);
  EXPECT_EQ(outcome_of(request(std::move(request_with_receipt))), Outcome::ok(nullptr));
  // The addresses agree only if the command reads the buffer that arrived. This works for the
  // first part, because it starts where the body starts.
  EXPECT_EQ(printed_at, std::vector<const std::uint8_t*>{first_byte});
}

// Two refusals are told apart. A list that cannot be read, with a sign, a stray blank, a number
// beyond 64 bits or positions that do not rise, is a transport error. A readable list that
// disagrees with the body or the JSON is answered with the misfit text.
TEST_F(ChannelFixture, ByteArraysThatDoNotFitTheirArgumentsAreRefused) {
  const auto misfit = Outcome::error("the byte arrays of command print_raw do not match its arguments");
  const std::string json = R"({"data":null,"more":null})";  // 17 bytes; its nulls stand at 1 and 2
  const auto transport = Outcome::error("transport error 400");
  struct Case {
    const char* what;
    std::string header;  // with the body of one byte, then the JSON
    Outcome expected;
  };
  // The JSON is 25 bytes long and the body 26, so "25 1:1" fits. In the second case 25 + (2^64 -
  // 1) + 2 is 2^64 + 26, which wraps to exactly 26 in 64 bits, so comparing a wrapped sum with the
  // body's length would accept it.
  const std::vector<Case> cases = {
      {"as listed", "25 1:1", Outcome::ok(nullptr)},
      {"sizes that add up past 2^64 to the body's length", "25 1:18446744073709551615 2:2", misfit},
      {"a JSON size that wraps the sum", "18446744073709551615 1:2", misfit},
      {"a size beyond 64 bits", "25 1:18446744073709551617", transport},
      {"a body longer than listed", "24 1:1", misfit},
      {"a body shorter than listed", "25 1:2", misfit},
      {"one part twice", "25 1:1 1:0", transport},
      {"positions not rising", "25 2:0 1:1", transport},
      {"a part in place of an object", "25 0:1", misfit},
      {"a part beyond the values", "25 3:1", misfit},
      {"no parts listed", "25", transport},
      {"a trailing blank", "25 1:1 ", transport},
      {"a sign", "25 +1:1", transport},
  };
  for (const auto& c : cases) {
    printed.clear();
    const auto sent = with_parts_header(bytes_request(key, json, {{1, {9}}}), c.header);
    EXPECT_EQ(outcome_of(request(sent)), c.expected) << c.what;
    // A refused call must not print even the part that did fit.
    EXPECT_EQ(printed.size(), c.expected.kind == Outcome::Kind::Ok ? 1u : 0u) << c.what;
  }
}

TEST_F(ChannelFixture, LoneSurrogatesAreRefusedWithOneTextOnBothRoads) {
  const auto lone = Outcome::error("the arguments of command open_url hold a lone surrogate (half of a UTF-16 pair)");
  const std::vector<std::pair<std::string, Outcome>> cases = {
      {R"({"url":"https://x.example/\ud83d"})", lone},
      {R"({"url":"https://x.example/","\udc00":1})", lone},
      {R"({"url":"https://x.example/","more":[{"a":"\ud800\u0041"}]})", lone},
      {R"({"url":"https://x.example/\ud83d\ude00"})", Outcome::ok(nullptr)},  // a whole pair
      {R"({"url":"https://x.example/\u00e9"})", Outcome::ok(nullptr)},
  };
  for (const auto& [json, expected] : cases) {
    Request raw{.method = "POST", .path = "/open_url",
                .headers = {{"Origin", vendor}, {"Tillshell-Key", key}, {"Tillshell-Ok", "1"}, {"Tillshell-Err", "2"},
                            {"Content-Type", "application/json"}},
                .body = std::vector<std::uint8_t>(json.begin(), json.end()), .window_label = "main",
                .webview_label = "main"};
    EXPECT_EQ(outcome_of(request(std::move(raw))), expected) << json;
    // The empty line between the name and the JSON is the parts line: this call has no byte
    // arrays.
    channel->handle_message({message_text("1 2\n\"open_url\"\n\n" + json), vendor + "/checkout", "main", "main"});
    const auto reply = message_reply();
    ASSERT_TRUE(reply) << json;
    // The message gave 1 as its success id and 2 as its error id, so any id but 1 is read as an
    // error.
    EXPECT_EQ(reply->id == 1u ? Outcome::ok(reply->payload) : Outcome::error(reply->payload.get<std::string>()), expected)
        << json;
  }
}

// The refused calls are answered from the headers, path and window alone, so a page without the
// right cannot make the shell take in a large body.
TEST_F(ChannelFixture, ABodyIsReadOnlyForAKeyedCallThatIsAllowed) {
  struct Case {
    const char* what;
    std::string key;
    std::string window;
    Outcome expected;
    bool read;
  };
  const std::vector<Case> cases = {
      {"allowed", key, "main", Outcome::ok("0.1.32"), true},
      {"refused", key, "board", Outcome::error("Command app_version not allowed by ACL"), false},
      {"a wrong key", "00000000000000000000", "main", Outcome::failed(), false},
  };
  for (const auto& c : cases) {
    bool read = false;
    // A reader fills the span and returns how many bytes it wrote, with 0 for the end. The outer
    // flag is set on entry, so even a read that yields nothing counts as touching the body.
    RequestBody body([&read, done = false](std::span<std::uint8_t> into) mutable -> std::optional<std::size_t> {
      read = true;
      if (done || into.empty()) return 0;
      into[0] = '{';
      into[1] = '}';
      done = true;
      return 2;
    });
    const auto response = request({.method = "POST", .path = "/app_version",
                                   .headers = {{"Origin", vendor}, {"Tillshell-Key", c.key}, {"Tillshell-Ok", "1"},
                                               {"Tillshell-Err", "2"}, {"Content-Type", "application/json"}},
                                   .body = std::move(body), .window_label = c.window, .webview_label = c.window});
    EXPECT_EQ(outcome_of(response), c.expected) << c.what;
    EXPECT_EQ(read, c.read) << c.what;
  }
}

TEST(RequestBody, ABodyReadInPiecesIsTakenWholeOrNotAtAll) {
  // A body of 5,000 bytes, handed out at most 1,000 at a time.
  const auto body = [] {
    return RequestBody([at = std::size_t{0}](std::span<std::uint8_t> into) mutable -> std::optional<std::size_t> {
      // Five pieces of 1,000 bytes, then 5000 - 5000 = 0, which tells the caller that the body has
      // ended.
      const std::size_t count = std::min({into.size(), std::size_t{1000}, 5000 - at});
      // Values repeat every 256 bytes and 1,000 is no multiple of that: the second piece starts
      // with 232, not 0. Pieces that were swapped, repeated or dropped therefore show up in the
      // comparison.
      for (std::size_t i = 0; i < count; ++i) into[i] = static_cast<std::uint8_t>(at + i);
      at += count;
      return count;
    });
  };
  std::vector<std::uint8_t> whole(5000);
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(body().take(), whole);
  EXPECT_EQ(body().take(5000), whole);
  // The size given is exact, not an upper limit: one byte too few or too many in the body gives
  // nothing, and no shortened body is returned.
  EXPECT_EQ(body().take(4999), std::nullopt);
  EXPECT_EQ(body().take(5001), std::nullopt);
  // A reader that returns no count reports a failure, which is different from the 0 that ends a
  // body.
  EXPECT_EQ(RequestBody(RequestBody::Read([](std::span<std::uint8_t>) { return std::optional<std::size_t>(); })).take(),
            std::nullopt);
  // A body that was in memory from the start is held to the same size rule.
  EXPECT_EQ(RequestBody(whole).take(5000), whole);
  EXPECT_EQ(RequestBody(whole).take(5001), std::nullopt);
}

TEST_F(ChannelFixture, ARequestIsAnsweredAsJsonForThePagesOrigin) {
  // The header names are in lower case here and capitalised elsewhere in these tests; both
  // spellings must be found, in the request and in the response.
  auto response = request({.method = "POST", .path = "/app_version",
                           .headers = {{"origin", vendor}, {"tillshell-key", key}, {"tillshell-ok", "1"},
                                       {"tillshell-err", "2"}, {"content-type", "application/json"}},
                           .body = {'{', '}'}, .window_label = "main", .webview_label = "main"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("content-type"), "application/json");
  EXPECT_EQ(response->header("access-control-allow-origin"), vendor);
  // The quotes belong to the answer: the body is a JSON string, not bare text.
  EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "\"0.1.32\"");
}

TEST_F(ChannelFixture, MalformedRequestsGetTransportErrors) {
  // Sends the origin and the key in each request, so a refusal below comes from what the case adds
  // or leaves out and not from the key.
  const auto with_key = [&](std::string method, std::string path, std::vector<std::pair<std::string, std::string>> more) {
    Request r{.method = std::move(method), .path = std::move(path),
              .headers = {{"Origin", vendor}, {"Tillshell-Key", key}}, .body = {}, .window_label = "main",
              .webview_label = "main"};
    r.headers.insert(r.headers.end(), more.begin(), more.end());
    return request(std::move(r));
  };
  const std::vector<std::pair<std::string, std::string>> complete = {
      {"Tillshell-Ok", "1"}, {"Tillshell-Err", "2"}, {"Content-Type", "application/json"}};

  // A preflight carries no key and names no callbacks, and must still be answered, or the browser
  // would not send the real request. The headers it asks for come back as the allowed ones.
  auto preflight = request({.method = "OPTIONS", .path = "/app_version",
                            .headers = {{"Origin", vendor}, {"Access-Control-Request-Headers", "tillshell-key"}},
                            .body = {}, .window_label = "main", .webview_label = "main"});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->header("Access-Control-Allow-Origin"), vendor);
  EXPECT_EQ(preflight->header("Access-Control-Allow-Headers"), "tillshell-key");

  EXPECT_EQ(with_key("GET", "/app_version", complete)->status, 405);
  EXPECT_EQ(with_key("POST", "/", complete)->status, 400);
  // The escape is cut short: a percent sign needs two digits after it.
  EXPECT_EQ(with_key("POST", "/app%2", complete)->status, 400);
  EXPECT_EQ(with_key("POST", "/app_version", {{"Content-Type", "application/json"}})->status, 400);
  // A callback id has 32 bits, so the largest is 4294967295.
  EXPECT_EQ(with_key("POST", "/app_version", {{"Tillshell-Ok", "1"}, {"Tillshell-Err", "99999999999"}})->status, 400);
  // Checked before the next request, so it covers the malformed ones above.
  EXPECT_TRUE(program_ran.empty());

  auto bad_json = with_key("POST", "/open_url", complete);  // an empty body is no JSON
  ASSERT_TRUE(bad_json);
  EXPECT_EQ(bad_json->status, 400);
  EXPECT_EQ(std::string(bad_json->body.begin(), bad_json->body.end()),
            "\"the arguments of command open_url are not valid JSON\"");
}

TEST_F(ChannelFixture, ArgumentsNestedWithoutEndAreRefusedBeforeAnyCommandSeesThem) {
  // Sent as text: a JSON value this deep cannot even be copied without overflowing the stack.
  const auto open_url = [&](std::size_t depth) {
    std::string text = R"({"url":"https://x.example","more":)";
    text.append(depth, '[').append(depth, ']').append("}");
    auto response = request({.method = "POST", .path = "/open_url",
                             .headers = {{"Origin", vendor}, {"Tillshell-Key", key}, {"Tillshell-Ok", "1"},
                                         {"Tillshell-Err", "2"}, {"Content-Type", "application/json"}},
                             .body = std::vector<std::uint8_t>(text.begin(), text.end()), .window_label = "main",
                             .webview_label = "main"});
    return response ? std::string(response->body.begin(), response->body.end()) : "no answer";
  };
  // The object around the arrays is a level too, so 127 arrays make exactly the 128 levels
  // allowed. The command runs and answers null.
  EXPECT_EQ(open_url(127), "null");
  EXPECT_EQ(program_ran.size(), 1u);
  EXPECT_EQ(open_url(200000), "\"the arguments of command open_url nest deeper than 128 levels\"");
  // Still one: the deep call was refused before the handler was entered.
  EXPECT_EQ(program_ran.size(), 1u);
}

TEST_F(ChannelFixture, NoMessageCrashesWhateverFieldNestsWithoutEnd) {
  // A million levels, on this thread's own stack: nothing may copy, compare or write the value.
  const std::size_t depth = 1'000'000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  // Places the deep text in one field at a time, leaving the parts line empty. Each call collects
  // its own reply, so no script is left over for the next.
  const auto message = [&](const std::string& ids, const std::string& cmd, const std::string& args) {
    channel->handle_message({message_text(ids + "\n" + cmd + "\n\n" + args), vendor + "/checkout", "main", "main"});
    const auto reply = message_reply();
    return reply ? reply->payload : Json("no answer");
  };
  const std::string version = R"("app_version")";
  // Ids that cannot be read leave no callback to name, so there is no answer. Once both ids are
  // read, a bad name or bad arguments are answered with a text.
  EXPECT_EQ(message(deep + " 2", version, "{}"), "no answer");
  EXPECT_EQ(message("1 " + deep, version, "{}"), "no answer");
  EXPECT_EQ(message("1 2", deep, "{}"), "the message names no command");
  EXPECT_EQ(message("1 2", version, R"({"key":)" + deep + "}"),
            "the arguments of command app_version nest deeper than 128 levels");
  EXPECT_EQ(message("1 2", version, deep), "the arguments of command app_version nest deeper than 128 levels");
  EXPECT_EQ(message("1 2", R"("open_url")", R"({"url":"https://x.example","more":)" + deep + "}"),
            "the arguments of command open_url nest deeper than 128 levels");
  // With the key but no line break the message has no origin line, and in the next one the key is
  // missing as well. Both are dropped in silence.
  channel->handle_message({key + deep, vendor + "/checkout", "main", "main"});
  channel->handle_message({deep, vendor + "/checkout", "main", "main"});
  EXPECT_TRUE(host.taken_scripts().empty());
  EXPECT_TRUE(program_ran.empty());
}

TEST_F(ChannelFixture, AMessageThatNamesItsCallbacksIsAnswered) {
  // Without ids (or the key) there is nowhere to answer; with them, every message is answered.
  for (const std::string& dropped : {std::string("not keyed"), message_text(""), message_text("1\n\"app_version\""),
                                     key + "no origin line"}) {
    channel->handle_message({dropped, vendor + "/checkout", "main", "main"});
    EXPECT_FALSE(message_reply()) << dropped;
  }
  const auto not_json = "the arguments of command app_version are not valid JSON";
  const auto misfit = "the byte arrays of command print_raw do not match its arguments";
  // The lines after the origin are the ids, the name, the parts, the arguments and then one line
  // of base64 for each part. The cases break off or spoil them one after another. AQ== stands for
  // the single byte 1, so it fits a part listed as 1:1 but not one listed as 1:2.
  const std::vector<std::pair<std::string, std::string>> answered = {
      {"1 2", "the message names no command"},
      {"1 2\n", "the message names no command"},
      {"1 2\n\"\\ud83d\"\n\n{}", "the message names no command"},
      {"1 2\n\"app_version\"", "the byte arrays of command app_version do not match its arguments"},
      {"1 2\n\"app_version\"\n\n", not_json},
      {"1 2\n\"app_version\"\n\n{\"a\":1", not_json},
      {"1 2\n\"app_version\"\n\n{}\n{}", not_json},  // a raw newline is no part of a JSON text
      {"1 2\n\"print_raw\"\n1:1\n{\"data\":null}", misfit},                // no bytes
      {"1 2\n\"print_raw\"\n1:1\n{\"data\":null}\nAQ=!", misfit},         // no base64
      {"1 2\n\"print_raw\"\n1:2\n{\"data\":null}\nAQ==", misfit},         // one byte, not two
      {"1 2\n\"print_raw\"\n1:1\n{\"data\":null}\nAQ==\nAQ==", misfit},  // bytes without a place
      {"1 2\n\"print_raw\"\n1:1 1:1\n{\"data\":null}\nAQ==\nAQ==", misfit},
      {"1 2\n\"print_raw\"\n2:1\n{\"data\":null}\nAQ==", misfit},         // beyond the values
  };
  for (const auto& [lines, expected] : answered) {
    channel->handle_message({message_text(lines), vendor + "/checkout", "main", "main"});
    const auto reply = message_reply();
    ASSERT_TRUE(reply) << lines;
    // Each of these is an error, so it must go to the second id.
    EXPECT_EQ(reply->id, 2u) << lines;
    EXPECT_EQ(reply->payload, expected) << lines;
  }
  EXPECT_TRUE(printed.empty());
  // The well-formed counterpart: AQI= holds the two bytes 1 and 2, as 1:2 announces. It shows that
  // the refusals above come from the flaws and not from this way of writing a message.
  channel->handle_message({message_text("1 2\n\"print_raw\"\n1:2\n{\"data\":null}\nAQI="), vendor + "/checkout",
                           "main", "main"});
  EXPECT_EQ(message_reply()->id, 1u);
  EXPECT_EQ(printed, (std::vector<std::vector<std::uint8_t>>{{1, 2}}));
}

TEST_F(ChannelFixture, AKeptReplyIsAnsweredOnceFromAnotherThreadByTheRoadItCame) {
  // Declared here and not inside a helper, because the callback runs after handle_request has
  // returned and needs storage that is still there.
  std::vector<Response> responses;
  std::mutex mutex;
  channel->handle_request({.method = "POST", .path = "/open_floor_board",
                           .headers = {{"Origin", vendor}, {"Tillshell-Key", key}, {"Tillshell-Ok", "1"},
                                       {"Tillshell-Err", "2"}, {"Content-Type", "application/json"}},
                           .body = {'{', '}'}, .window_label = "main", .webview_label = "main"},
                          [&](Response r) {
                            // The worker thread makes this call while the test's thread owns the
                            // vector. After the join there is one thread left, and the reads below
                            // need no lock.
                            std::lock_guard lock(mutex);
                            responses.push_back(std::move(r));
                          });
  channel->handle_message({message_text("3 4\n\"open_floor_board\"\n\n{}"), vendor + "/checkout", "main", "main"});
  // Both calls reached the handler, the request first, yet neither road has answered.
  ASSERT_EQ(kept_replies.size(), 2u);
  EXPECT_TRUE(responses.empty());
  EXPECT_TRUE(host.taken_scripts().empty());

  // Meanwhile other calls are answered.
  EXPECT_EQ(send(Road::Request, call("app_version")), Outcome::ok("0.1.32"));

  // The worker gets copies of the handles; a copy answers the same call as the one kept in the
  // fixture.
  std::thread worker([replies = kept_replies] {
    for (const auto& reply : replies) {
      reply.resolve(nullptr);
      // The first answer stands. A second one on the same handle must have no effect, hence one
      // response and one script below.
      reply.reject("too late");
    }
  });
  worker.join();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  auto scripts = host.taken_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  // The message named 3 for success and 4 for error, so 3 shows that the resolve went through and
  // not the late reject.
  EXPECT_EQ(decode_reply_script(scripts[0].second).id, 3u);
}

}  // namespace
}  // namespace till::shell::channel::testing

namespace till::shell::channel::testing {
namespace {

// When the caller passes a reply function, the answer goes to it as plain JSON with the id and the
// payload, and no script runs in the window.
TEST_F(ChannelFixture, AMessageHandlerThatCanReplyCarriesTheReplyItself) {
  std::vector<std::string> replies;
  const auto send_with_reply = [&](const std::string& command, const std::string& message_key) {
    // Written by hand because message_text puts the fixture's own key first, and one call here
    // needs a wrong one.
    const std::string text = message_key + vendor + "\n7 8\n" + Json(command).dump() + "\n\n{}";
    channel->handle_message({text, vendor + "/checkout", "main", "main"},
                            [&](std::string reply) { replies.push_back(std::move(reply)); });
  };
  send_with_reply("app_version", key);
  send_with_reply("print_raw", key);
  send_with_reply("app_version", "00000000000000000000");
  // Three calls, two replies: the one with the wrong key is dropped, and the function is not
  // called for it.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(Json::parse(replies[0]), (Json{{"id", 7}, {"payload", "0.1.32"}}));
  EXPECT_EQ(Json::parse(replies[1]),
            (Json{{"id", 8},
                  {"payload", "invalid args `data` for command `print_raw`: command print_raw missing required key data"}}));
  EXPECT_TRUE(host.taken_scripts().empty());
}

}  // namespace
}  // namespace till::shell::channel::testing
