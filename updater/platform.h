// The few platform services the updater needs; one backend file per platform.
#pragma once
#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/result.h"
#include "updater/installer_command.h"

namespace till::updater::platform {

// The running program's own file; the error is the system's text.
Result<std::filesystem::path> current_program_path();

// Makes one folder: true when it was made, false when a file or folder of that name exists
// already. The error is the system's text.
Result<bool> make_folder(const std::filesystem::path& folder);

// Writes the bytes to the file, replacing one that exists. `mode` gives the file exactly these
// POSIX permission bits where the system keeps them. The error is the system's text.
Status<> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                    std::optional<unsigned> mode);

// The value of the environment variable SYSTEMROOT, as UTF-8; none when it is not set.
std::optional<std::string> system_root();

// Opens the command's program through the system shell with the verb "open" and the window
// shown. Whether the start succeeded is not reported.
void shell_open(const InstallerCommand& command);

}  // namespace till::updater::platform
