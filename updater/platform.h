// The few platform services the updater needs; one backend file per platform.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "support/result.h"
#include "updater/install.h"

namespace till::updater::platform {

// The running program's own file; the error is the system's text.
Result<std::filesystem::path> current_program_path();

// The value of the environment variable SYSTEMROOT, as UTF-8; none when it is not set.
std::optional<std::string> system_root();

// Opens the command's program through the system shell with the verb "open" and the window
// shown. Whether the start succeeded is not reported.
void shell_open(const InstallerCommand& command);

}  // namespace till::updater::platform
