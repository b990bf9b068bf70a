/*
 * Delivers the single answer to a page call and reads the call's arguments with strict type
 * checks. Copies of a reply handle share one state, whose atomic flag lets the first resolve or
 * reject through and turns later ones into no-ops. The argument readers take the JSON out of the
 * call or refuse raw bytes, find the key, check the type and only then convert. They never answer
 * the call themselves: a failure comes back as finished refusal text, which the caller can pass to
 * reject.
 */
#include "shell/command.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <utility>

#include "shell/channel/arguments.h"
#include "shell/channel/json_text.h"

namespace till::shell {

// The flag guards the function: only the caller that turns it from false to true may touch
// deliver, which is why no lock is needed.
struct ReplyHandle::State {
  std::atomic<bool> answered{false};
  Deliver deliver;
};

ReplyHandle::ReplyHandle(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void ReplyHandle::resolve(Json value) const {
  // exchange returns the old value, so of two racing threads exactly one sees false and goes on. A
  // handle made without a deliver function has no state, and answering it does nothing.
  if (!state_ || state_->answered.exchange(true)) return;
  // Moving the function out frees what it captured when this call ends, instead of when the last
  // copy of the handle goes.
  auto deliver = std::move(state_->deliver);
  // Calling an empty std::function would throw, so it is skipped; the call still counts as
  // answered.
  if (deliver) deliver(Reply{true, std::move(value)});
}

void ReplyHandle::reject(std::string text) const {
  // The flag is the one resolve uses, so a reject after a resolve is dropped, and the other way
  // round.
  if (!state_ || state_->answered.exchange(true)) return;
  auto deliver = std::move(state_->deliver);
  if (deliver) deliver(Reply{false, Json(std::move(text))});
}

// Turns true when an answer is claimed, which can be shortly before deliver has run on another
// thread.
bool ReplyHandle::answered() const { return state_ && state_->answered.load(); }

namespace {

std::string refusal(const CommandCall& call, std::string_view key, const std::string& reason) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(call.name).append("`: ").append(reason);
  return text;
}

// The command and key appear twice. For a call named demo without key x the text is: invalid args
// `x` for command `demo`: command demo missing required key x.
std::string missing_key(const CommandCall& call, std::string_view key) {
  std::string reason = "command ";
  reason.append(call.name).append(" missing required key ").append(key);
  return refusal(call, key, reason);
}

std::string bytes_payload(const CommandCall& call, std::string_view key) {
  std::string reason = "command ";
  reason.append(call.name).append(" expected a value for key ").append(key).append(
      " but the IPC call used a bytes payload");
  return refusal(call, key, reason);
}

std::string wrong_type(const CommandCall& call, std::string_view key, const Json& found, std::string_view expected) {
  return refusal(call, key, "invalid type: " + channel::describe_json(found) + ", expected " + std::string(expected));
}

std::string out_of_range(const CommandCall& call, std::string_view key, const Json& found, std::string_view expected) {
  return refusal(call, key, "invalid value: " + channel::describe_json(found) + ", expected " + std::string(expected));
}

// The value under `key`: nullptr when the arguments are an object without it or no object.
const Json* find_argument(const Json& args, std::string_view key) {
  // The result points into the call's own JSON and is valid only as long as that is. A key holding
  // null is found and gives a pointer, so each reader decides what null means.
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

constexpr std::string_view a_string = "a string";
constexpr std::string_view a_boolean = "a boolean";
constexpr std::string_view a_byte_list = "an array of byte values";
constexpr std::string_view a_byte = "a byte value from 0 to 255";
constexpr std::string_view a_number = "a number";
constexpr std::string_view a_callback_id = "a callback id from 0 to 4294967295";
constexpr std::string_view a_text_list = "an array of strings";

// JSON text keeps an integer too large for 64 bits as a float: it is still a whole number.
bool is_integer_beyond_64_bits(const Json& value) {
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // The bound is 2 to the power 63. 3.0 is whole but far below it, so it stays a plain float; 1e20
  // passes. Infinity is ruled out first because it equals its own truncation.
  return std::isfinite(number) && std::trunc(number) == number && std::fabs(number) >= 0x1p63;
}

// Written the way the page wrote it: the shortest digits that give the number, then zeros.
std::string whole_number_text(double number) {
  char text[64];
  // 64 characters are ample: the longest shortest-form double has a sign, 17 digits, a point and a
  // four-character exponent such as e+308, plus the e itself counted there.
  const auto written = std::to_chars(text, text + sizeof text, number, std::chars_format::scientific);
  const std::string_view scientific(text, static_cast<std::size_t>(written.ptr - text));  // "-1.25e+20"
  const auto e = scientific.find('e');
  std::string whole;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') whole += c;
  }
  const std::size_t digits = whole.size() - (number < 0 ? 1 : 0);
  const auto exponent = static_cast<std::size_t>(std::stoi(std::string(scientific.substr(e + 1))));
  // For -1.25e+20 the digits are 125 and the exponent 20, so 21 - 3 = 18 zeros follow. The number
  // must be at least 2 to the power 63 in size: the exponent is then 18 or more and there are at
  // most 17 digits, so this unsigned subtraction cannot wrap.
  whole.append(exponent + 1 - digits, '0');
  return whole;
}

// The JSON arguments, or the raw-bytes refusal.
Result<const Json*> json_arguments(const CommandCall& call, std::string_view key) {
  const auto* json = std::get_if<Json>(&call.args);
  if (!json) return err(bytes_payload(call, key));
  return json;
}

}  // namespace

Result<std::string> read_required_text(const CommandCall& call, std::string_view key) {
  const auto* json = std::get_if<Json>(&call.args);
  if (!json) return err(bytes_payload(call, key));
  const Json* value = find_argument(*json, key);
  if (!value) return err(missing_key(call, key));
  // Null is refused here as a wrong type, unlike in the optional readers.
  if (!value->is_string()) return err(wrong_type(call, key, *value, a_string));
  return value->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const CommandCall& call, std::string_view key) {
  const auto* json = std::get_if<Json>(&call.args);
  if (!json) return err(bytes_payload(call, key));
  const Json* value = find_argument(*json, key);
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return err(wrong_type(call, key, *value, a_string));
  return std::optional<std::string>(value->get<std::string>());
}

Result<ByteList> read_byte_list(const CommandCall& call, std::string_view key) {
  const auto* json = std::get_if<Json>(&call.args);
  if (!json) return err(bytes_payload(call, key));
  const Json* value = find_argument(*json, key);
  if (!value) return err(missing_key(call, key));
  // The elements are bytes already, so no range check is needed.
  if (value->is_binary()) return ByteList(std::span<const std::uint8_t>(value->get_binary()));  // travelled as bytes
  if (!value->is_array()) return err(wrong_type(call, key, *value, a_byte_list));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value->size());
  for (const Json& element : *value) {
    // A number written with a fraction or an exponent is read as a float: not a byte.
    if (element.is_number_unsigned()) {
      // The library's is_number_integer is also true for unsigned values, so they are taken first
      // and the next branch sees signed ones only. 255 passes, 256 is refused.
      const auto number = element.get<std::uint64_t>();
      if (number > 255) return err(out_of_range(call, key, element, a_byte));
      bytes.push_back(static_cast<std::uint8_t>(number));
    } else if (element.is_number_integer()) {
      const auto number = element.get<std::int64_t>();
      if (number < 0 || number > 255) return err(out_of_range(call, key, element, a_byte));
      bytes.push_back(static_cast<std::uint8_t>(number));
    } else if (is_integer_beyond_64_bits(element)) {
      // Reports an oversized integer as out of range instead of as a float of the wrong type:
      // 100000000000000000000 is quoted with all its zeros.
      return err(refusal(call, key, "invalid value: integer `" + whole_number_text(element.get<double>()) +
                                        "`, expected " + std::string(a_byte)));
    } else {
      // The first bad element refuses the whole list; 3.0 ends here as well as text or null.
      return err(wrong_type(call, key, element, a_byte));
    }
  }
  return ByteList(std::move(bytes));
}

Result<std::optional<bool>> read_optional_bool(const CommandCall& call, std::string_view key) {
  const auto* json = std::get_if<Json>(&call.args);
  if (!json) return err(bytes_payload(call, key));
  const Json* value = find_argument(*json, key);
  if (!value || value->is_null()) return std::optional<bool>();
  // Nothing is coerced: 0, 1 and "true" are all refused.
  if (!value->is_boolean()) return err(wrong_type(call, key, *value, a_boolean));
  return std::optional<bool>(value->get<bool>());
}

namespace channel {

Result<double> read_number(const CommandCall& call, std::string_view key) {
  auto json = json_arguments(call, key);
  if (!json) return err(std::move(json.error()));
  const Json* value = find_argument(**json, key);
  if (!value) return err(missing_key(call, key));
  if (!value->is_number()) return err(wrong_type(call, key, *value, a_number));
  // Integers are accepted too, but beyond 2 to the power 53 the conversion may round them.
  return value->get<double>();
}

Result<std::uint32_t> read_callback_id(const CommandCall& call, std::string_view key) {
  auto json = json_arguments(call, key);
  if (!json) return err(std::move(json.error()));
  const Json* value = find_argument(**json, key);
  if (!value) return err(missing_key(call, key));
  if (value->is_number_integer()) {
    // Each kind is compared in its own type, so 4294967295 passes while 4294967296 and -1 do not.
    const bool in_range = value->is_number_unsigned()
                              ? value->get<std::uint64_t>() <= 0xFFFFFFFFu
                              : value->get<std::int64_t>() >= 0 && value->get<std::int64_t>() <= 0xFFFFFFFF;
    if (!in_range) return err(out_of_range(call, key, *value, a_callback_id));
    // The range is proven by now, so narrowing loses nothing, whether the stored value was signed
    // or unsigned.
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  return err(wrong_type(call, key, *value, a_callback_id));
}

Result<std::vector<std::string>> read_text_list(const CommandCall& call, std::string_view key) {
  auto json = json_arguments(call, key);
  if (!json) return err(std::move(json.error()));
  const Json* value = find_argument(**json, key);
  if (!value) return err(missing_key(call, key));
  if (value->is_binary()) {  // an array of numbers that travelled as bytes
    // An empty byte value holds no element that could contradict a list of texts, so it reads as
    // an empty list. Otherwise the first byte is named in the refusal, just as the first number of
    // an ordinary array would be.
    if (value->get_binary().empty()) return std::vector<std::string>();
    return err(wrong_type(call, key, Json(value->get_binary().front()), a_string));
  }
  if (!value->is_array()) return err(wrong_type(call, key, *value, a_text_list));
  std::vector<std::string> texts;
  for (const Json& element : *value) {
    if (!element.is_string()) return err(wrong_type(call, key, element, a_string));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Result<Json> read_optional_value(const CommandCall& call, std::string_view key) {
  auto json = json_arguments(call, key);
  if (!json) return err(std::move(json.error()));
  const Json* value = find_argument(**json, key);
  // A missing key gives null instead of a refusal; only raw-bytes arguments fail here.
  return value ? channel::with_byte_arrays(*value) : Json();
}

}  // namespace channel

}  // namespace till::shell
