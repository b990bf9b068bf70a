// Signature and public-key texts. Input: signature text, newline, key text, newline, package.
#include <span>

#include "fuzz/fuzz_text.h"
#include "support/base64.h"
#include "updater/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = till::fuzz::fields(till::fuzz::text_of(data, size), 3);
  static_cast<void>(till::support::base64_decode(parts[0]));
  const std::span<const std::uint8_t> package(reinterpret_cast<const std::uint8_t*>(parts[2].data()), parts[2].size());
  static_cast<void>(till::updater::verify_update_signature(package, parts[0], parts[1]));
  return 0;
}
