/*
 * Draws the run's key from the system's random source, writes it as text that fits a header or a
 * message line, and checks the key a call brings.
 */
#include "shell/channel/invoke_key.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <random>

namespace till::shell::channel {

std::string encode_invoke_key(const std::array<std::uint8_t, 16>& bytes) {
  std::string key;
  key.reserve(20);
  for (std::size_t word = 0; word < 4; ++word) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[word * 4 + i];
    char digits[5];
    // Filled from the back because the remainder yields the lowest digit first: 86 is 1 * 85 + 1
    // and becomes "00011". Five digits are enough, as 85^5 is 4437053125, above 2^32.
    for (int i = 4; i >= 0; --i) {
      digits[i] = key_digits[value % 85];
      value /= 85;
    }
    key.append(digits, 5);
  }
  return key;
}

std::string make_invoke_key() {
  std::unique_ptr<std::random_device> source;
  try {
    // A library that does not know this source name throws; the default source then serves.
    source = std::make_unique<std::random_device>("getentropy");
  } catch (const std::exception&) {
    source = std::make_unique<std::random_device>();
  }
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = (*source)();
    for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  return encode_invoke_key(bytes);
}

bool same_key(std::string_view given, std::string_view key) {
  // A missing header, read as empty text, fails here.
  if (given.size() != key.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (given[i] ^ key[i]));
  }
  return difference == 0;
}

void note_wrong_key() { std::fputs("command channel: dropped a call with a wrong invoke key\n", stderr); }

}  // namespace till::shell::channel
