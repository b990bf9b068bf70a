// Installing a verified update package: writing out or unpacking its installer, and starting it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "updater/installer_command.h"
#include "updater/settings.h"
#include "updater/update_error.h"

namespace till::updater {

// Looks at the first bytes of the package: a zip archive is unpacked and searched for its first
// ".exe" or ".msi" file, an installer program or database is written out as it is. Everything
// goes into a new folder "<package>-<version>-updater-XXXXXX" under `temp_root`.
// Archive entries that would land outside that folder are refused.
Result<InstallerFile, UpdateError> classify_update_payload(std::span<const std::uint8_t> package,
                                                           std::string_view package_name,
                                                           std::string_view version,
                                                           const std::filesystem::path& temp_root);

// Runs the clean-up, starts the installer (its outcome is not examined) and ends the process
// with exit code 0. `process_args` holds the program path first.
[[noreturn]] void launch_installer(const InstallerFile& installer, const WindowsSettings& windows,
                                   const std::vector<std::string>& process_args,
                                   const std::function<void()>& cleanup_before_exit);

}  // namespace till::updater
