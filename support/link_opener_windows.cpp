#include "support/link_opener.h"

#include <windows.h>

#include <string>

#include "support/os_error.h"
#include "support/wide_text.h"
#include "support/windows_command_line.h"

namespace till::support {
namespace {

Status<> last_error() { return err(os_error_text(static_cast<int>(GetLastError()))); }

}  // namespace

Status<> open_link(std::string_view link) {
  // The shell's URL handler opens the link in the user's default browser or mail program. It
  // is started by its full path in the system folder: a bare name would also find a
  // "rundll32.exe" in the program's folder or the current folder.
  std::wstring system_folder(MAX_PATH, L'\0');
  for (;;) {
    const UINT length = GetSystemDirectoryW(system_folder.data(), static_cast<UINT>(system_folder.size()));
    if (length == 0) return last_error();
    if (length < system_folder.size()) {
      system_folder.resize(length);
      break;
    }
    system_folder.resize(length);  // the size needed, the terminating null included
  }
  const std::wstring program = system_folder + L"\\rundll32.exe";
  std::wstring line =
      widen(windows_command_line({narrow(program), "url.dll,FileProtocolHandler", link_for_command_line(link)}));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return last_error();
  }
  // Not waited for: whether the handler then succeeds is not ours to see.
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return ok_unit;
}

}  // namespace till::support
