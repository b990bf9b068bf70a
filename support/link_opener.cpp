/*
 * Copies a link byte by byte, percent-encoding the risky ones; an existing "%" stays, so "a b%20"
 * becomes "a%20b%20".
 */
#include "support/link_opener.h"

namespace till::support {

std::string link_for_command_line(std::string_view link) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string written;
  for (const char c : link) {
    // Unsigned, so bytes from 0x80 up give a valid index into hex.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == '"' || byte >= 0x7F) {
      written += '%';
      written += hex[byte >> 4];
      written += hex[byte & 0xF];
    } else {
      written += c;
    }
  }
  return written;
}

}  // namespace till::support
