/*
 * Turns a call's JSON text and its separately carried byte arrays into one Json value.
 * parse_request_parts and parse_byte_parts read the list of positions and sizes, total_size adds
 * the sizes up, and read_arguments runs the JSON parser with a PlacingBuilder, which numbers the
 * values as they begin and puts a byte array in place of the null at each listed position. The
 * first fault stops the parse, and arguments_refusal words it for the page.
 */
#include "shell/channel/call_arguments.h"

#include <charconv>
#include <utility>

namespace till::shell::channel {

namespace {

// The whole text must be digits: `12a` stops at the `a` and gives nullopt, as do the empty text, a
// sign and a number beyond 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Builds the arguments from the parser's events, counting values as they begin and putting each
// byte part where its position says. Stops at the first fault.
class PlacingBuilder final : public nlohmann::json_sax<Json> {
 public:
  PlacingBuilder(std::span<const BytePart> parts, std::vector<std::vector<std::uint8_t>>& bytes)
      : parts_(parts), bytes_(bytes) {}

  bool null() override { return scalar(Json(nullptr), true); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool string(string_t& value) override { return scalar(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail(ArgumentsFault::NotJson); }  // JSON text has none
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    // The parser names a lone surrogate of a \u escape thus; the page script writes every lone
    // surrogate of a string as such an escape.
    const bool lone_surrogate = std::string_view(error.what()).find("surrogate U+") != std::string_view::npos;
    return fail(lone_surrogate ? ArgumentsFault::LoneSurrogate : ArgumentsFault::NotJson);
  }

  // After the parse: the arguments, or why not.
  Result<Json, ArgumentsFault> finish(bool parsed) {
    // The builder's own fault goes first: it also makes the parser report failure, and it says
    // more precisely why.
    if (fault_) return Err<ArgumentsFault>{*fault_};
    if (!parsed) return Err<ArgumentsFault>{ArgumentsFault::NotJson};
    // A part still waiting names a position past the last value, as position 5 does when the text
    // holds three values.
    if (next_part_ != parts_.size()) return Err<ArgumentsFault>{ArgumentsFault::BytesMismatch};
    return std::move(root_);
  }

 private:
  bool fail(ArgumentsFault fault) {
    if (!fault_) fault_ = fault;
    return false;
  }

  // Whether the value that begins now is where the next byte part goes.
  bool part_here() {
    // Positions count from 0 in text order, containers included and keys left out: in
    // `{"a":null,"b":[1,null]}` the object is 0 and the nulls are 1 and 4. Parts rise strictly, so
    // comparing with the next one is enough.
    const bool here = next_part_ < parts_.size() && parts_[next_part_].position == count_;
    ++count_;
    return here;
  }

  // Returns where the value landed, so that open can keep a pointer to a new container. A repeated
  // key overwrites the earlier value.
  Json* put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool scalar(Json value, bool is_null = false) {
    if (part_here()) {
      const std::size_t index = next_part_++;
      // A part may replace a null and nothing else, and its bytes must number what the list says.
      if (!is_null || bytes_[index].size() != parts_[index].size) return fail(ArgumentsFault::BytesMismatch);
      // With 128 containers open a number still fits, but a byte array would be level 129.
      if (open_.size() + 1 > deepest_arguments) return fail(ArgumentsFault::TooDeep);
      value = Json::binary(std::move(bytes_[index]));
    }
    put(std::move(value));
    return true;
  }

  bool open(Json container) {
    if (part_here()) return fail(ArgumentsFault::BytesMismatch);
    if (open_.size() + 1 > deepest_arguments) return fail(ArgumentsFault::TooDeep);
    // A container's children are added only while it is the innermost open one, so the
    // pointer to it stays valid for as long as it is open.
    open_.push_back(put(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  std::span<const BytePart> parts_;
  std::vector<std::vector<std::uint8_t>>& bytes_;
  std::size_t next_part_ = 0;
  std::uint64_t count_ = 0;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::optional<ArgumentsFault> fault_;
};

}  // namespace

std::optional<std::vector<BytePart>> parse_byte_parts(std::string_view text) {
  std::vector<BytePart> parts;
  while (!text.empty()) {
    const auto blank = text.find(' ');
    const std::string_view item = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    if (blank != std::string_view::npos && text.empty()) return std::nullopt;  // a trailing blank
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto position = decimal(item.substr(0, colon));
    const auto size = decimal(item.substr(colon + 1));
    if (!position || !size) return std::nullopt;
    // The builder looks just at the next part, so a repeated or falling position, as in `4:2 4:3`,
    // would never be matched.
    if (!parts.empty() && *position <= parts.back().position) return std::nullopt;
    parts.push_back({*position, *size});
  }
  return parts;
}

std::optional<RequestParts> parse_request_parts(std::string_view header) {
  const auto blank = header.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto json_size = decimal(header.substr(0, blank));
  auto parts = parse_byte_parts(header.substr(blank + 1));
  // `20 1:3 4:2` gives a JSON size of 20 and two parts; `20 ` with nothing after the blank yields
  // an empty list and is refused here.
  if (!json_size || !parts || parts->empty()) return std::nullopt;
  return RequestParts{*json_size, std::move(*parts)};
}

std::optional<std::uint64_t> total_size(std::span<const BytePart> parts, std::uint64_t start) {
  std::uint64_t total = start;
  for (const auto& part : parts) {
    // Compared before adding because unsigned sums wrap: with a total of UINT64_MAX - 1, size 1
    // fits and size 2 gives nullopt.
    if (part.size > UINT64_MAX - total) return std::nullopt;
    total += part.size;
  }
  return total;
}

std::string arguments_refusal(ArgumentsFault fault, std::string_view name) {
  const std::string command(name);
  switch (fault) {
    case ArgumentsFault::NotJson:
      return "the arguments of command " + command + " are not valid JSON";
    case ArgumentsFault::LoneSurrogate:
      return "the arguments of command " + command + " hold a lone surrogate (half of a UTF-16 pair)";
    case ArgumentsFault::TooDeep:
      return "the arguments of command " + command + " nest deeper than " + std::to_string(deepest_arguments) +
             " levels";
    case ArgumentsFault::BytesMismatch:
      break;
  }
  return "the byte arrays of command " + command + " do not match its arguments";
}

Result<Json, ArgumentsFault> read_arguments(std::string_view json, std::span<const BytePart> parts,
                                            std::vector<std::vector<std::uint8_t>> bytes) {
  // The builder uses one index for both lists, so they must be equally long before the parse
  // begins.
  if (bytes.size() != parts.size()) return Err<ArgumentsFault>{ArgumentsFault::BytesMismatch};
  PlacingBuilder builder(parts, bytes);
  const bool parsed = Json::sax_parse(json.begin(), json.end(), &builder);
  return builder.finish(parsed);
}

}  // namespace till::shell::channel
