// The command arguments: every reader on any JSON value, and on raw bytes.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_text.h"
#include "shell/channel/arguments.h"
#include "shell/command.h"
#include "shell/shell.h"

namespace {
// Tries each reader on the same keys, so a value of one type also reaches the readers that expect
// another. Results are discarded: the test is that no reader crashes or lets an exception escape.
void read_everything(const till::shell::CommandCall& call) {
  using namespace till::shell;
  for (const char* key : {"url", "data", "printer", "event", "value", "labels"}) {
    static_cast<void>(read_required_text(call, key));
    static_cast<void>(read_optional_text(call, key));
    static_cast<void>(read_byte_list(call, key));
    static_cast<void>(read_optional_bool(call, key));
    static_cast<void>(channel::read_number(call, key));
    static_cast<void>(channel::read_callback_id(call, key));
    static_cast<void>(channel::read_text_list(call, key));
    static_cast<void>(channel::read_optional_value(call, key));
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  till::shell::CommandCall call{.name = "print_raw", .args = {}, .window_label = "main", .webview_label = "main",
                                .app = till::shell::AppHandle(nullptr), .reply = {}};
  // With exceptions turned off, malformed text gives a discarded value, and the run goes on to the
  // raw bytes.
  const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
  if (!json.is_discarded()) {
    call.args = json;
    read_everything(call);
  }
  // Done for each input, valid JSON or not, so the readers also meet arguments without keys.
  call.args = std::vector<std::uint8_t>(data, data + size);
  read_everything(call);
  return 0;
}
