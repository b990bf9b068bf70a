// Update packages (zip archives and installers) unpacked into a temporary folder: whatever an
// entry is called, nothing lands outside that folder.
#include <unistd.h>

#include <filesystem>
#include <span>
#include <string>

#include "fuzz/fuzz_text.h"
#include "updater/install.h"

namespace fs = std::filesystem;

namespace {
// A guard folder per fuzzing process that holds only the unpacking root.
const fs::path& guard_folder() {
  static const fs::path guard = [] {
    std::string pattern = (fs::temp_directory_path() / "till-zip-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) till::fuzz::broken("no temporary folder", pattern);
    fs::create_directory(fs::path(pattern) / "root");
    return fs::path(pattern);
  }();
  return guard;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = guard_folder() / "root";
  static_cast<void>(till::updater::classify_update_payload(std::span(data, size), "Fuzz", "1.0.0", root));
  for (const auto& entry : fs::directory_iterator(guard_folder())) {
    if (entry.path().filename() != "root") till::fuzz::broken("written outside the folder", entry.path().string());
  }
  for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
  return 0;
}
