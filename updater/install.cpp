#include "updater/install.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <system_error>

#include "support/os_error.h"
#include "support/path_text.h"
#include "updater/platform.h"
#include "updater/zip_extract.h"

namespace till::updater {
namespace fs = std::filesystem;
namespace {

bool starts_with_bytes(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

bool is_zip(std::span<const std::uint8_t> data) {
  return starts_with_bytes(data, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(data, {0x50, 0x4B, 0x05, 0x06}) ||
         starts_with_bytes(data, {0x50, 0x4B, 0x07, 0x08}) ||
         starts_with_bytes(data, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04});
}

Result<fs::path, UpdateError> make_update_folder(std::string_view package_name, std::string_view version,
                                                 const fs::path& temp_root) {
  constexpr std::string_view characters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<std::size_t> pick(0, characters.size() - 1);
  const std::string stem = std::string(package_name) + "-" + std::string(version) + "-updater-";
  for (;;) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += characters[pick(random)];
    const fs::path folder = temp_root / support::path_from_utf8(name);
    auto made = platform::make_folder(folder);
    if (!made) return Err{UpdateError(std::move(made.error()))};
    // The name exists already, as a folder or as anything else: draw another.
    if (*made) return folder;
  }
}

// Unpacks the archive into the folder and finds its installer.
Result<InstallerFile, UpdateError> unpack_installer(std::span<const std::uint8_t> package, const fs::path& folder) {
  if (auto extracted = extract_archive(package, folder); !extracted) return Err{std::move(extracted.error())};
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    const auto extension = it->path().extension();
    if (extension == ".exe") return InstallerFile{it->path(), InstallerType::Program};
    if (extension == ".msi") return InstallerFile{it->path(), InstallerType::Database};
  }
  if (code) return Err{UpdateError(support::os_error_text(code))};
  return Err{UpdateError(std::string("binary for the current target not found in the archive"))};
}

// Writes the package out as the installer file (named by `installer.path`) in the folder.
Result<InstallerFile, UpdateError> write_installer(std::span<const std::uint8_t> package, InstallerFile installer,
                                                   const fs::path& folder) {
  installer.path = folder / installer.path;
  // An installer program must be executable where the system keeps such a bit.
  const auto mode = installer.type == InstallerType::Program ? std::optional<unsigned>(0755) : std::nullopt;
  if (auto written = platform::write_file(installer.path, package, mode); !written) {
    return Err{UpdateError(std::move(written.error()))};
  }
  return installer;
}

}  // namespace

Result<InstallerFile, UpdateError> classify_update_payload(std::span<const std::uint8_t> package,
                                                           std::string_view package_name,
                                                           std::string_view version, const fs::path& temp_root) {
  const std::string invalid_format = "invalid updater binary format";
  if (package.size() < 2) return Err{UpdateError(invalid_format)};
  const std::string installer_stem = std::string(package_name) + "-" + std::string(version) + "-installer";

  // None for an archive: its installer is found once it is unpacked.
  std::optional<InstallerFile> installer;
  if (starts_with_bytes(package, {'M', 'Z'})) {
    installer = InstallerFile{support::path_from_utf8(installer_stem + ".exe"), InstallerType::Program};
  } else if (starts_with_bytes(package, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    installer = InstallerFile{support::path_from_utf8(installer_stem + ".msi"), InstallerType::Database};
  } else if (!is_zip(package)) {
    return Err{UpdateError(invalid_format)};
  }
  auto folder = make_update_folder(package_name, version, temp_root);
  if (!folder) return Err{std::move(folder.error())};

  auto outcome = installer ? write_installer(package, *installer, *folder) : unpack_installer(package, *folder);
  // A failed install leaves nothing behind; only a started installer needs the folder.
  if (!outcome) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  }
  return outcome;
}

void launch_installer(const InstallerFile& installer, const WindowsSettings& windows,
                      const std::vector<std::string>& process_args, const std::function<void()>& cleanup_before_exit) {
  const std::vector<std::string> own_arguments(process_args.empty() ? process_args.end() : process_args.begin() + 1,
                                               process_args.end());
  const InstallerCommand command = installer_command(installer, windows, own_arguments, platform::system_root());
  if (cleanup_before_exit) cleanup_before_exit();
  platform::shell_open(command);
  // Ends at once from this worker thread: the shell has cleaned up, and no other thread's
  // state may be torn down underneath it.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace till::updater
