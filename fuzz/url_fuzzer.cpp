// The URL parser: never crashes, and what it writes back parses again to the same address.
#include "fuzz/fuzz_text.h"
#include "support/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto url = till::support::parse_url(till::fuzz::text_of(data, size));
  if (!url) return 0;
  const auto again = till::support::parse_url(url->href);
  if (!again) till::fuzz::broken("href does not parse again", url->href);
  if (!(*again == *url)) till::fuzz::broken("href parses to another address", url->href);
  return 0;
}
