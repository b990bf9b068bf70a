/*
 * Drives the command channel end to end on the headless backend, with two windows, "main" and
 * "board". Commands enter either as a request, whose answer comes back as a response, or as a
 * posted message, whose answer arrives as a script recorded on the window. Both carry the invoke
 * key read from the built app.
 */
#include <thread>

#include "channel_fixture.h"
#include "shell/backend.h"
#include "shell/headless.h"

namespace till::shell::channel::testing {
namespace {

const std::string till_page = std::string(build::vendor_origin) + "/checkout";

// The handler captures this and stores into kept, so the fixture must outlive the app's use of it.
class ChannelOnHeadless : public ::testing::Test {
 protected:
  ChannelOnHeadless() {
    AppBuilder builder;
    builder.invoke_handler([this](CommandCall& call) {
      if (call.name == "app_version") {
        call.reply.resolve("0.1.32");
      } else if (call.name == "open_floor_board") {
        kept = call.reply;  // answered later, from a worker
      } else {
        // False marks the command as not handled here.
        return false;
      }
      return true;
    });
    auto built = builder.build(capabilities::build_app_context(capabilities::AssetTable({})), BackendKind::Headless,
                               {"till"});
    // Assertions that return early cannot be used in a constructor, so these are EXPECT checks.
    EXPECT_TRUE(built.ok());
    app = std::make_unique<App>(std::move(built.value()));
    handle = std::make_unique<AppHandle>(app->handle());
    key = handle->backend()->state().invoke_key;
    EXPECT_TRUE(handle->window("main", till_page).title("Till").build().ok());
    EXPECT_TRUE(handle->window("board", std::string(build::vendor_origin) + "/floor-board").build().ok());
  }

  // Suits commands answered before send_request returns: the callback writes into a local of this
  // function. With no answer by then, the result is empty.
  std::optional<Response> request(const std::string& window, const std::string& path) {
    std::optional<Response> response;
    headless::send_request(*handle,
                           {.method = "POST", .path = path,
                            .headers = {{"Origin", std::string(build::vendor_origin)}, {"Tillshell-Key", key},
                                        {"Tillshell-Ok", "1"}, {"Tillshell-Err", "2"},
                                        {"Content-Type", "application/json"}},
                            .body = {'{', '}'}, .window_label = window, .webview_label = window},
                           [&](Response r) { response = std::move(r); });
    return response;
  }

  // Builds the message text: the key directly followed by the origin, then a line with the two
  // reply numbers, the command as a JSON string, an empty line and the arguments. A resolved call
  // answers under the first number, 5.
  void message(const std::string& window, const std::string& command) {
    const std::string text = key + std::string(build::vendor_origin) + "\n5 6\n" + Json(command).dump() + "\n\n{}";
    headless::send_message(*handle, {text, till_page, window, window});
  }

  // An unknown window and one without scripts both give an empty list.
  std::vector<std::string> scripts_of(const std::string& label) {
    auto window = headless::window(*handle, label);
    return window ? window->channel_scripts : std::vector<std::string>{};
  }

  std::unique_ptr<App> app;
  std::unique_ptr<AppHandle> handle;
  std::string key;
  ReplyHandle kept;
};

// The single script on "main" shows that the earlier request left none there. Closing "board"
// comes last because the refusal check still needs that window.
TEST_F(ChannelOnHeadless, CallsReachTheProgramAndTheWindowGroupOnBothRoads) {
  auto version = request("main", "/app_version");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(std::string(version->body.begin(), version->body.end()), "\"0.1.32\"");

  message("main", "plugin:window|title");
  auto scripts = scripts_of("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(decode_reply_script(scripts[0]).payload, "Till");

  auto refused = request("board", "/app_version");
  ASSERT_TRUE(refused);
  EXPECT_EQ(std::string(refused->body.begin(), refused->body.end()), "\"Command app_version not allowed by ACL\"");

  // Decodes to plugin:window|close.
  auto closed = request("board", "/plugin%3Awindow%7Cclose");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, 200);
  EXPECT_FALSE(headless::window(*handle, "board"));
}

TEST_F(ChannelOnHeadless, AReplyFromAWorkerReachesThePageOnTheMainThread) {
  message("main", "open_floor_board");
  ASSERT_FALSE(kept.answered());
  EXPECT_TRUE(scripts_of("main").empty());
  std::thread worker([reply = kept] { reply.resolve(nullptr); });
  worker.join();
  // The worker has finished, yet its answer reaches the window only once this thread runs the
  // pending work, hence the pumping.
  ASSERT_TRUE(headless::pump_until(*handle, [&] { return !scripts_of("main").empty(); }));
  const auto reply = decode_reply_script(scripts_of("main").at(0));
  EXPECT_EQ(reply.id, 5u);
  EXPECT_EQ(reply.payload, nullptr);
}

}  // namespace
}  // namespace till::shell::channel::testing
