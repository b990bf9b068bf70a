// The updater's platform services on Linux and other POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Result<bool> make_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  return err(support::os_error_text(errno));
}

Status<> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                    std::optional<unsigned> mode) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(support::os_error_text(errno));
  int failure = 0;
  for (std::size_t done = 0; done < bytes.size() && failure == 0;) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno != EINTR) failure = errno;
    if (written == 0) failure = EIO;  // a file that takes nothing would be written forever
    if (written > 0) done += static_cast<std::size_t>(written);
  }
  if (failure == 0 && mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) return err(support::os_error_text(failure));
  return ok_unit;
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
