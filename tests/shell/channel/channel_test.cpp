#include <thread>

#include "shell/channel/json_text.h"

#include "channel_fixture.h"

namespace till::shell::channel::testing {
namespace {

const std::string vendor = std::string(build::vendor_origin);
const std::string bare = "https://" + std::string(build::vendor_bare_domain);

struct CheckCase {
  const char* what;
  PageCall call;
  Outcome expected;
  bool program_runs;
};

std::vector<CheckCase> order_of_checks() {
  const auto not_allowed = [](const std::string& name) { return Outcome::error("Command " + name + " not allowed by ACL"); };
  const auto version = Outcome::ok("0.1.32");
  return {
      {"the till page asks for the version", call("app_version"), version, true},
      {"from the bare domain", call("app_version").on(bare + "/checkout?x=1#top"), version, true},
      {"from local content", call("app_version").on("tillapp://localhost/index.html"), version, true},
      {"a wrong key is never answered", call("app_version").keyed("00000000000000000000"), {}, false},
      {"no key is never answered", call("app_version").keyed(""), {}, false},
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

TEST_F(ChannelFixture, EveryCallPassesTheChecksInOrderOnBothRoads) {
  for (Road road : {Road::Request, Road::Message}) {
    for (const auto& c : order_of_checks()) {
      program_ran.clear();
      EXPECT_EQ(send(road, c.call), c.expected) << c.what << (road == Road::Request ? " (request)" : " (message)");
      EXPECT_EQ(!program_ran.empty(), c.program_runs) << c.what;
    }
  }
}

TEST_F(ChannelFixture, PluginRoutingRefusesWhatNobodyHandles) {
  // The till's grants name only known commands; grant three more to reach the routing texts.
  auto& allowed = context.capabilities.allowed_commands;
  const auto grants = allowed.at("app_version");
  for (const char* name : {"plugin:nosuch|thing", "plugin:window", "not_a_program_command"}) allowed[name] = grants;
  for (Road road : {Road::Request, Road::Message}) {
    EXPECT_EQ(send(road, call("plugin:nosuch|thing")), Outcome::error("plugin nosuch not found"));
    EXPECT_EQ(send(road, call("plugin:window")), Outcome::error("Command  not found"));
    EXPECT_EQ(send(road, call("not_a_program_command")),
              Outcome::error("Command not_a_program_command not found"));
  }
}

TEST_F(ChannelFixture, ADeniedCommandIsRefusedThoughGranted) {
  // Denied in `main` only: the same command from local content in `main` too, but not elsewhere.
  auto& capabilities = context.capabilities;
  capabilities.denied_commands["app_version"] = capabilities.allowed_commands.at("app_version");
  capabilities.allowed_commands["app_version"].front().window_labels.emplace_back(support::Wildcard::compile("board").value());
  capabilities.denied_commands["open_url"] = capabilities.allowed_commands.at("plugin:window|close");
  for (Road road : {Road::Request, Road::Message}) {
    program_ran.clear();
    EXPECT_EQ(send(road, call("app_version")), Outcome::error("Command app_version not allowed by ACL"));
    EXPECT_EQ(send(road, call("app_version").on("tillapp://localhost/index.html")),
              Outcome::error("Command app_version not allowed by ACL"));
    EXPECT_EQ(send(road, call("app_version").in("board").on("tillapp://localhost/index.html")), Outcome::ok("0.1.32"));
    EXPECT_EQ(send(road, call("open_url").with(Json{{"url", "https://x.example"}})), Outcome::ok(nullptr));
    EXPECT_EQ(send(road, call("app_version").keyed("00000000000000000000")), Outcome{});  // the key still comes first
    EXPECT_EQ(program_ran, (std::vector<std::string>{"app_version", "open_url"}));
  }
}

TEST_F(ChannelFixture, AnArrayAsTheWholeArgumentsIsNeverPrinted) {
  const std::vector<std::uint8_t> bytes = {27, 64, 10};
  EXPECT_EQ(send(Road::Request, call("print_raw").with(bytes)),
            Outcome::error("invalid args `printer` for command `print_raw`: command print_raw expected a value for "
                           "key printer but the IPC call used a bytes payload"));
  EXPECT_EQ(send(Road::Message, call("print_raw").with(bytes)),
            Outcome::error("invalid args `data` for command `print_raw`: command print_raw missing required key data"));
  EXPECT_TRUE(printed.empty());

  EXPECT_EQ(send(Road::Request, call("print_raw").with(Json{{"data", bytes}})), Outcome::ok(nullptr));
  EXPECT_EQ(printed, std::vector<std::vector<std::uint8_t>>{bytes});
}

// The page script's request for arguments that hold byte arrays: the JSON with a mark in place of
// each array, then the arrays' bytes.
Request bytes_request(const std::string& key, const std::string& command, const std::string& json,
                      const std::vector<std::vector<std::uint8_t>>& arrays) {
  Request r{.method = "POST", .path = "/" + command,
            .headers = {{"Origin", vendor}, {"Tillshell-Key", key}, {"Tillshell-Ok", "1"}, {"Tillshell-Err", "2"},
                        {"Content-Type", "application/vnd.tillshell.call"}},
            .body = std::vector<std::uint8_t>(json.begin(), json.end()), .window_label = "main",
            .webview_label = "main"};
  std::string sizes = std::to_string(json.size()) + " mark";
  for (const auto& array : arrays) {
    sizes += " " + std::to_string(array.size());
    r.body.insert(r.body.end(), array.begin(), array.end());
  }
  r.headers.emplace_back("Tillshell-Bytes", sizes);
  return r;
}

TEST_F(ChannelFixture, ByteArraysTravelAsBytesAndReadAsTheNumbersWould) {
  std::vector<std::uint8_t> receipt(1 << 20);
  for (std::size_t i = 0; i < receipt.size(); ++i) receipt[i] = static_cast<std::uint8_t>(i * 7);
  const auto answer = [&](const Request& r) {
    auto response = request(r);
    return response ? std::string(response->body.begin(), response->body.end()) : "no answer";
  };
  EXPECT_EQ(answer(bytes_request(key, "print_raw", R"({"printer":null,"data":"mark:0"})", {receipt})), "null");
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], receipt);

  // Wherever a byte array stands, a command reads what the same numbers in an array would give.
  struct Case {
    std::string with_marks;
    std::vector<std::vector<std::uint8_t>> arrays;
    Json with_numbers;
  };
  const std::vector<Case> cases = {
      {R"({"printer":"mark:0","data":[]})", {{1, 2}}, Json{{"printer", {1, 2}}, {"data", Json::array()}}},
      {R"({"data":["mark:0"]})", {{1}}, Json{{"data", {{1}}}}},
      {R"({"data":"mark:1","printer":"mark:0"})", {{}, {9}}, Json{{"data", {9}}, {"printer", Json::array()}}},
      {R"({"data":"mark:0","text":"mark"})", {{}}, Json{{"data", Json::array()}, {"text", "mark"}}},
  };
  for (const auto& c : cases) {
    printed.clear();
    const auto by_bytes = answer(bytes_request(key, "print_raw", c.with_marks, c.arrays));
    const auto by_bytes_printed = printed;
    printed.clear();
    EXPECT_EQ(by_bytes, write_json(send(Road::Request, call("print_raw").with(c.with_numbers)).value)) << c.with_marks;
    EXPECT_EQ(by_bytes_printed, printed) << c.with_marks;
  }

  auto bad_sizes = bytes_request(key, "print_raw", R"({"data":"mark:0"})", {{1, 2}});
  bad_sizes.body.pop_back();
  EXPECT_EQ(request(std::move(bad_sizes))->status, 400);
}

TEST_F(ChannelFixture, ARequestIsAnsweredAsJsonForThePagesOrigin) {
  auto response = request({.method = "POST", .path = "/app_version",
                           .headers = {{"origin", vendor}, {"tillshell-key", key}, {"tillshell-ok", "1"},
                                       {"tillshell-err", "2"}, {"content-type", "application/json"}},
                           .body = {'{', '}'}, .window_label = "main", .webview_label = "main"});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->header("content-type"), "application/json");
  EXPECT_EQ(response->header("access-control-allow-origin"), vendor);
  EXPECT_EQ(std::string(response->body.begin(), response->body.end()), "\"0.1.32\"");
}

TEST_F(ChannelFixture, MalformedRequestsGetTransportErrors) {
  const auto with_key = [&](std::string method, std::string path, std::vector<std::pair<std::string, std::string>> more) {
    Request r{.method = std::move(method), .path = std::move(path),
              .headers = {{"Origin", vendor}, {"Tillshell-Key", key}}, .body = {}, .window_label = "main",
              .webview_label = "main"};
    r.headers.insert(r.headers.end(), more.begin(), more.end());
    return request(std::move(r));
  };
  const std::vector<std::pair<std::string, std::string>> complete = {
      {"Tillshell-Ok", "1"}, {"Tillshell-Err", "2"}, {"Content-Type", "application/json"}};

  auto preflight = request({.method = "OPTIONS", .path = "/app_version",
                            .headers = {{"Origin", vendor}, {"Access-Control-Request-Headers", "tillshell-key"}},
                            .body = {}, .window_label = "main", .webview_label = "main"});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->header("Access-Control-Allow-Origin"), vendor);
  EXPECT_EQ(preflight->header("Access-Control-Allow-Headers"), "tillshell-key");

  EXPECT_EQ(with_key("GET", "/app_version", complete)->status, 405);
  EXPECT_EQ(with_key("POST", "/", complete)->status, 400);
  EXPECT_EQ(with_key("POST", "/app%2", complete)->status, 400);
  EXPECT_EQ(with_key("POST", "/app_version", {{"Content-Type", "application/json"}})->status, 400);
  EXPECT_EQ(with_key("POST", "/app_version", {{"Tillshell-Ok", "1"}, {"Tillshell-Err", "99999999999"}})->status, 400);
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
  EXPECT_EQ(open_url(127), "null");
  EXPECT_EQ(program_ran.size(), 1u);
  EXPECT_EQ(open_url(200000), "\"the arguments of command open_url nest deeper than 128 levels\"");
  EXPECT_EQ(program_ran.size(), 1u);
}

TEST_F(ChannelFixture, NoMessageCrashesWhateverFieldNestsWithoutEnd) {
  // A million levels, on this thread's own stack: nothing may copy, compare or write the value.
  const std::size_t depth = 1'000'000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const auto message = [&](const std::string& cmd, const std::string& args, const std::string& ok,
                           const std::string& err, const std::string& more) {
    channel->handle_message({keyed(R"({"cmd":)" + cmd + R"(,"args":)" + args + R"(,"ok":)" + ok + R"(,"err":)" +
                                   err + more + "}"),
                             vendor + "/checkout", "main", "main"});
    auto scripts = host.taken_scripts();
    return scripts.empty() ? ScriptReply{0, "no answer"} : decode_reply_script(scripts.front().second);
  };
  const std::string version = R"("app_version")";
  EXPECT_EQ(message(version, "{}", deep, "2", "").payload, "no answer");
  EXPECT_EQ(message(version, "{}", "1", deep, "").payload, "no answer");
  EXPECT_EQ(message(deep, "{}", "1", "2", "").payload, "the message names no command");
  EXPECT_EQ(message(version, "{}", "1", "2", R"(,"key":)" + deep).payload, "0.1.32");
  EXPECT_EQ(message(version, deep, "1", "2", "").payload,
            "the arguments of command app_version nest deeper than 128 levels");
  EXPECT_EQ(message(R"("open_url")", R"({"url":"https://x.example","more":)" + deep + "}", "1", "2", "").payload,
            "the arguments of command open_url nest deeper than 128 levels");
  channel->handle_message({keyed(deep), vendor + "/checkout", "main", "main"});
  channel->handle_message({deep, vendor + "/checkout", "main", "main"});
  EXPECT_TRUE(host.taken_scripts().empty());
  EXPECT_EQ(program_ran, std::vector<std::string>{"app_version"});
}

TEST_F(ChannelFixture, AMalformedMessageIsDroppedOrRefused) {
  channel->handle_message({"not json", vendor + "/checkout", "main", "main"});
  channel->handle_message({keyed(R"({"cmd":"app_version"})"), vendor + "/checkout", "main", "main"});
  EXPECT_TRUE(host.taken_scripts().empty());  // no ids: nowhere to answer

  channel->handle_message({keyed(R"({"ok":1,"err":2})"), vendor + "/checkout", "main", "main"});
  auto scripts = host.taken_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  const auto reply = decode_reply_script(scripts[0].second);
  EXPECT_EQ(reply.id, 2u);
  EXPECT_EQ(reply.payload, "the message names no command");
}

TEST_F(ChannelFixture, AKeptReplyIsAnsweredOnceFromAnotherThreadByTheRoadItCame) {
  std::vector<Response> responses;
  std::mutex mutex;
  channel->handle_request({.method = "POST", .path = "/open_floor_board",
                           .headers = {{"Origin", vendor}, {"Tillshell-Key", key}, {"Tillshell-Ok", "1"},
                                       {"Tillshell-Err", "2"}, {"Content-Type", "application/json"}},
                           .body = {'{', '}'}, .window_label = "main", .webview_label = "main"},
                          [&](Response r) {
                            std::lock_guard lock(mutex);
                            responses.push_back(std::move(r));
                          });
  channel->handle_message({keyed(R"({"cmd":"open_floor_board","args":{},"ok":3,"err":4})"), vendor + "/checkout",
                           "main", "main"});
  ASSERT_EQ(kept_replies.size(), 2u);
  EXPECT_TRUE(responses.empty());
  EXPECT_TRUE(host.taken_scripts().empty());

  // Meanwhile other calls are answered.
  EXPECT_EQ(send(Road::Request, call("app_version")), Outcome::ok("0.1.32"));

  std::thread worker([replies = kept_replies] {
    for (const auto& reply : replies) {
      reply.resolve(nullptr);
      reply.reject("too late");
    }
  });
  worker.join();
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].status, 200);
  auto scripts = host.taken_scripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(decode_reply_script(scripts[0].second).id, 3u);
}

}  // namespace
}  // namespace till::shell::channel::testing

namespace till::shell::channel::testing {
namespace {

TEST_F(ChannelFixture, AMessageHandlerThatCanReplyCarriesTheReplyItself) {
  std::vector<std::string> replies;
  const auto send_with_reply = [&](const std::string& command, const std::string& message_key) {
    const Json text = {{"cmd", command}, {"args", Json::object()}, {"ok", 7}, {"err", 8}};
    channel->handle_message({message_key + text.dump(), std::string(build::vendor_origin) + "/checkout", "main", "main"},
                            [&](std::string reply) { replies.push_back(std::move(reply)); });
  };
  send_with_reply("app_version", key);
  send_with_reply("print_raw", key);
  send_with_reply("app_version", "00000000000000000000");
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(Json::parse(replies[0]), (Json{{"id", 7}, {"payload", "0.1.32"}}));
  EXPECT_EQ(Json::parse(replies[1]),
            (Json{{"id", 8},
                  {"payload", "invalid args `data` for command `print_raw`: command print_raw missing required key data"}}));
  EXPECT_TRUE(host.taken_scripts().empty());
}

}  // namespace
}  // namespace till::shell::channel::testing
