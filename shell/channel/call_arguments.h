// The arguments of a call as they travel: JSON text, and byte arrays out of band, placed by the
// positions their list gives (the format is described at the top of channel.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"

namespace till::shell::channel {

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

}  // namespace till::shell::channel
