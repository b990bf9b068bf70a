// Standard base64 (RFC 4648, with padding) decoding with this system's own error texts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace till::support {

// Decodes the whole text. Padding is required and must be canonical, and the unused bits of
// the last symbol must be zero. Errors: "Invalid symbol {byte}, offset {offset}.",
// "Invalid input length: {length}", "Invalid last symbol {byte}, offset {offset}." and
// "Invalid padding"; a byte is written as its decimal value.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace till::support
