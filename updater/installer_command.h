// The command line that starts an update's installer: an installer program with its own
// switches, or an installer database through msiexec, each asked to start the till again.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/settings.h"

namespace till::updater {

enum class InstallerType {
  Program,   // an installer program (".exe")
  Database,  // an installer database (".msi"), started through msiexec
};

struct InstallerFile {
  std::filesystem::path path;
  InstallerType type = InstallerType::Program;
};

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

}  // namespace till::updater
