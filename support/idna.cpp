#include "support/idna.h"

#include <idn2.h>

namespace till::support {
namespace {

// The four characters that transitional processing maps differently from URLs' own rules.
bool has_deviation_character(std::string_view text) {
  for (std::string_view deviation : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"}) {
    if (text.find(deviation) != std::string_view::npos) return true;
  }
  return false;
}

int to_ascii(const std::string& domain, int flags, std::string& out) {
  char* ascii = nullptr;
  const int rc = idn2_to_ascii_8z(domain.c_str(), &ascii, flags);
  if (rc == IDN2_OK) out = ascii;
  idn2_free(ascii);
  return rc;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (domain.find('\0') != std::string_view::npos) return err("invalid international domain name");
  const std::string text(domain);
  std::string ascii;
  int rc = to_ascii(text, IDN2_NONTRANSITIONAL, ascii);
  // The library also applies the stricter 2008 rules, which refuse symbols such as emoji that
  // URLs allow; without deviation characters the transitional mapping is the same and skips them.
  if (rc == IDN2_DISALLOWED && !has_deviation_character(text)) rc = to_ascii(text, IDN2_TRANSITIONAL, ascii);
  if (rc != IDN2_OK) return err(std::string("invalid international domain name: ") + idn2_strerror(rc));
  return ascii;
}

}  // namespace till::support
