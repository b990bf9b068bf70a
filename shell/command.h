// One page call as the command handler and plugins receive it, its reply handle, and the
// readers of its arguments.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "support/result.h"

namespace till::shell {

// The arguments of a call: JSON, or raw bytes when the page sent an array or buffer as the
// whole arguments value on the request road.
using CommandArgs = std::variant<Json, std::vector<std::uint8_t>>;

// What a reply carries to the page: a success value or an error value (always a text here).
struct Reply {
  bool ok = true;
  Json value;
};

// Answers its call exactly once, at once or later, from any thread; copies share the answer.
// A handle dropped without an answer leaves the page's promise pending.
class ReplyHandle {
 public:
  using Deliver = std::function<void(Reply)>;
  ReplyHandle() = default;
  explicit ReplyHandle(Deliver deliver);

  void resolve(Json value) const;
  void reject(std::string text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  CommandArgs args;
  std::string window_label;
  std::string webview_label;
  AppHandle app;
  ReplyHandle reply;
};

// Argument readers. A refusal is the complete text for the page:
// "invalid args `{key}` for command `{command}`: {reason}".
Result<std::string> read_required_text(const CommandCall& call, std::string_view key);
Result<std::optional<std::string>> read_optional_text(const CommandCall& call, std::string_view key);
// The bytes of a list of byte values: those that travelled as bytes are the call's own, seen in
// place (valid while the call lives); a list written as numbers is read into bytes of its own.
class ByteList {
 public:
  explicit ByteList(std::span<const std::uint8_t> in_call) : view_(in_call) {}
  explicit ByteList(std::vector<std::uint8_t> read) : read_(std::move(read)), view_(read_) {}
  // Moving a vector keeps its elements where they are, so the view stays valid.
  ByteList(ByteList&&) noexcept = default;
  ByteList& operator=(ByteList&&) noexcept = default;

  std::span<const std::uint8_t> bytes() const { return view_; }

 private:
  std::vector<std::uint8_t> read_;
  std::span<const std::uint8_t> view_;
};

Result<ByteList> read_byte_list(const CommandCall& call, std::string_view key);
Result<std::optional<bool>> read_optional_bool(const CommandCall& call, std::string_view key);

}  // namespace till::shell
