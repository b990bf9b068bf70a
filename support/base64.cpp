/*
 * Turns base64 text into bytes with a table from byte value to symbol value that is built at
 * compile time. The text is checked first, symbols up to the first "=" and then the padding and
 * the counts, so that the decoding loop can use the table without further tests. Only the unused
 * bits of the last symbol are judged after decoding.
 */
#include "support/base64.h"

#include <array>

namespace till::support {
namespace {

constexpr int not_a_symbol = -1;

constexpr std::array<int, 256> make_symbol_values() {
  std::array<int, 256> values{};
  values.fill(not_a_symbol);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  }
  return values;
}
constexpr std::array<int, 256> symbol_values = make_symbol_values();

std::string invalid_symbol(const char* what, unsigned char byte, std::size_t offset) {
  return std::string("Invalid ") + what + " " + std::to_string(byte) + ", offset " +
         std::to_string(offset) + ".";
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Symbols run up to the first "="; everything after it must be padding.
  std::size_t symbols = text.find('=');
  if (symbols == std::string_view::npos) symbols = text.size();
  for (std::size_t i = 0; i < symbols; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (symbol_values[byte] == not_a_symbol) return err(invalid_symbol("symbol", byte, i));
  }
  for (std::size_t i = symbols; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte != '=') {
      // A symbol after padding: the padding was in the middle, not at the end.
      return err(invalid_symbol("symbol", '=', symbols));
    }
  }
  // One symbol over a multiple of four holds 6 bits, too few for a byte. This comes before the
  // padding test, whose formula would ask for three "=" here.
  if (symbols % 4 == 1) return err("Invalid input length: " + std::to_string(text.size()));
  const std::size_t padding = text.size() - symbols;
  if (padding != (4 - symbols % 4) % 4) return err(std::string("Invalid padding"));

  std::vector<std::uint8_t> out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  // "TWE=" has the symbols 19, 22 and 4. Two symbols make 12 bits, 1238: the top eight give 77 and
  // 6 stays. The third makes 6 * 64 + 4 = 388, whose top eight of ten bits give 97, with nothing
  // left over.
  for (std::size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_values[static_cast<unsigned char>(text[i])]);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  if (bits != 0) {
    // Leftover bits of the last symbol must be zero, or two texts would decode alike.
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    return err(invalid_symbol("last symbol", last, symbols - 1));
  }
  return out;
}

}  // namespace till::support
