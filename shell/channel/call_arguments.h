// The arguments of a call as they travel: JSON text, and byte arrays out of band, placed by the
// positions their list gives (the format is described at the top of channel.h); read from a
// request's body or from a message's text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/command.h"

namespace till::shell::channel {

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

// Arrays and objects may nest this deep in a call's arguments; a byte array counts as a level.
inline constexpr std::size_t deepest_arguments = 128;

// Where one byte array goes in the arguments' JSON text, and how many bytes it has.
struct BytePart {
  std::uint64_t position = 0;
  std::uint64_t size = 0;
  friend bool operator==(const BytePart&, const BytePart&) = default;
};

// "<position>:<size> ..." (decimal, single blanks, positions rising strictly); the empty text
// lists none. Nullopt when malformed or when a number does not fit in 64 bits.
std::optional<std::vector<BytePart>> parse_byte_parts(std::string_view text);

// The parts header of a request: "<JSON size> <position>:<size> ...", at least one part.
struct RequestParts {
  std::uint64_t json_size = 0;
  std::vector<BytePart> parts;
};
std::optional<RequestParts> parse_request_parts(std::string_view header);

// `start` and the parts' sizes added up; nullopt when the sum does not fit in 64 bits.
std::optional<std::uint64_t> total_size(std::span<const BytePart> parts, std::uint64_t start = 0);

// Why arguments could not be read.
enum class ArgumentsFault { NotJson, LoneSurrogate, TooDeep, BytesMismatch };

// What the page is told for the command `name`.
std::string arguments_refusal(ArgumentsFault fault, std::string_view name);

// The arguments from their JSON text, `bytes[i]` (as a byte array, taken without a copy) in
// place of the null at `parts[i].position`; each part's bytes must be as many as it lists.
Result<Json, ArgumentsFault> read_arguments(std::string_view json, std::span<const BytePart> parts,
                                            std::vector<std::vector<std::uint8_t>> bytes);

// ---- The two roads' forms, with the refusal for the page ----

// The arguments of command `name` from their JSON text and byte parts.
Result<CommandArgs> arguments_of(std::string_view name, std::string_view json, std::span<const BytePart> parts,
                                 std::vector<std::vector<std::uint8_t>> bytes);

// The arguments of a request whose body holds the byte parts (one or more) and then the JSON
// text. The first part becomes the body itself, cut to its size: the bytes of a receipt are
// never copied.
Result<CommandArgs> request_arguments(std::string_view name, RequestBody& body, const RequestParts& parts);

// The next line of `text` (up to a newline, which is consumed); nullopt when no newline is left.
std::optional<std::string_view> take_line(std::string_view& text);

// The arguments of a message: the rest of its text after the command name (the list of parts,
// the JSON text, then each part's bytes in base64, a line each).
Result<CommandArgs> message_arguments(std::string_view name, std::string_view text);

}  // namespace till::shell::channel
