// The URL Pattern compiler and matcher. Input: a constructor string, a newline, an address.
#include "fuzz/fuzz_text.h"
#include "support/url_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = till::fuzz::fields(till::fuzz::text_of(data, size), 2);
  const auto pattern = till::support::UrlPattern::parse(parts[0], "https://base.example/dir/page?q#h",
                                                        size % 2 == 1);
  if (!pattern) return 0;
  const auto address = till::support::parse_url(parts[1]);
  if (!address) return 0;
  // The shortcuts for plain shapes and the full regular expression agree.
  if (pattern->matches(*address) != pattern->exec(*address).has_value()) {
    till::fuzz::broken("matches and exec disagree", parts[0]);
  }
  return 0;
}
