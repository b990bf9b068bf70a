// Installing a verified update package: unpacking the installer, its arguments, its start.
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
#include "updater/settings.h"
#include "updater/update_error.h"

namespace till::updater {

enum class InstallerType {
  Program,   // an installer program (".exe")
  Database,  // an installer database (".msi"), started through msiexec
};

struct InstallerFile {
  std::filesystem::path path;
  InstallerType type = InstallerType::Program;
};

// Looks at the first bytes of the package: a zip archive is unpacked and searched for its first
// ".exe" or ".msi" file, an installer program or database is written out as it is. Everything
// goes into a new folder "<package>-<version>-updater-XXXXXX" under `temp_root`.
// Archive entries that would land outside that folder are refused.
Result<InstallerFile, UpdateError> classify_update_payload(std::span<const std::uint8_t> package,
                                                           std::string_view package_name,
                                                           std::string_view version,
                                                           const std::filesystem::path& temp_root);

// One argument written for the Windows command line (for an installer program).
std::string quote_command_line_argument(std::string_view argument);
// One argument written for an installer property value (for an installer database).
std::string quote_installer_property(std::string_view argument);

struct InstallerCommand {
  std::string program;
  std::vector<std::string> arguments;  // each already written for the installer
  std::string argument_text() const;   // the arguments joined by single spaces
};

// What to start for the installer. `own_arguments` are the program's arguments without the
// program path; `system_root` is the SYSTEMROOT environment value, if set.
InstallerCommand installer_command(const InstallerFile& installer, const WindowsSettings& windows,
                                   const std::vector<std::string>& own_arguments,
                                   const std::optional<std::string>& system_root);

// Runs the clean-up, starts the installer (its outcome is not examined) and ends the process
// with exit code 0. `process_args` holds the program path first.
[[noreturn]] void launch_installer(const InstallerFile& installer, const WindowsSettings& windows,
                                   const std::vector<std::string>& process_args,
                                   const std::function<void()>& cleanup_before_exit);

}  // namespace till::updater
