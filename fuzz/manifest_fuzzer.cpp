// The update manifest: any JSON text, decoded and asked for this build's package.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_text.h"
#include "updater/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = till::updater::ManifestDocument::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  const auto release = till::updater::parse_release(json);
  if (release) static_cast<void>(till::updater::choose_package(*release, {"windows-x86_64-nsis", "windows-x86_64"}));
  return 0;
}
