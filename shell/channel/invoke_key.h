// The run's invoke key: every call of the page script carries it, and a call without it is
// dropped before anything of it is read.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace till::shell::channel {

// The 85 characters that serve as the key's digits, in digit order.
inline constexpr std::string_view key_digits =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$()*+-./:;=?@[]^_{|}~";

// The run's invoke key from 16 bytes of the system's random source: 20 characters (four
// big-endian 32-bit numbers, five digits each, most significant first). Made once, when the
// application builder is created; kept in memory only.
std::string make_invoke_key();
// The same writing for given bytes.
std::string encode_invoke_key(const std::array<std::uint8_t, 16>& bytes);

// Whether `given` is `key`, compared without stopping at the first difference, so that timing
// tells nothing of the key.
bool same_key(std::string_view given, std::string_view key);

// Says on the standard error stream that a call with a wrong key was dropped.
void note_wrong_key();

}  // namespace till::shell::channel
