// The updater's platform services on Linux and other POSIX systems.
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "support/os_error.h"
#include "support/process.h"
#include "updater/platform.h"

namespace till::updater::platform {

Result<std::filesystem::path> current_program_path() {
  std::error_code code;
  auto path = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return err(support::os_error_text(code.value()));
  return path;
}

std::optional<std::string> system_root() {
  const char* value = std::getenv("SYSTEMROOT");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void shell_open(const InstallerCommand& command) {
  // The file is started as a program; its arguments go as the pieces they were written in.
  static_cast<void>(support::spawn_detached(command.program, command.arguments));
}

}  // namespace till::updater::platform
