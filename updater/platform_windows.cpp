// The updater's platform services on Windows.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <string>

#include "support/os_error.h"
#include "support/wide_text.h"
#include "updater/platform.h"

namespace till::updater::platform {

// A returned length equal to the buffer size means the path was cut off, so the buffer is doubled
// and the call repeated; only a shorter length is a complete path.
Result<std::filesystem::path> current_program_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return err(support::os_error_text(static_cast<int>(GetLastError())));
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<bool> make_folder(const std::filesystem::path& folder) {
  if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
  // The code is saved at once, because a later system call could overwrite it.
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return false;
  return err(support::os_error_text(static_cast<int>(code)));
}

Status<> write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes, std::optional<unsigned>) {
  // CREATE_ALWAYS empties an existing file, and the share mode of 0 keeps others from opening it
  // during the write. With no bytes the loop is skipped and an empty file remains.
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return err(support::os_error_text(static_cast<int>(GetLastError())));
  DWORD failure = 0;
  for (std::size_t done = 0; done < bytes.size() && failure == 0;) {
    constexpr std::size_t most = 1u << 30;  // one call takes a 32-bit count
    const auto count = static_cast<DWORD>(std::min(bytes.size() - done, most));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, count, &written, nullptr)) {
      failure = GetLastError();
    } else if (written == 0) {
      failure = ERROR_WRITE_FAULT;  // a file that takes nothing would be written forever
    }
    done += written;
  }
  // The handle is closed after a failed write too, but an earlier error is kept over one from
  // closing.
  if (!CloseHandle(handle) && failure == 0) failure = GetLastError();
  if (failure != 0) return err(support::os_error_text(static_cast<int>(failure)));
  return ok_unit;
}

std::optional<std::string> system_root() {
  // With no buffer the call returns the size including the terminator; the second call returns the
  // length without it.
  const DWORD needed = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), needed);
  // A length of `needed` or more means the value grew between the two calls. A variable that is
  // set but empty also ends as none.
  if (length == 0 || length >= needed) return std::nullopt;
  value.resize(length);
  return support::narrow(value);
}

void shell_open(const InstallerCommand& command) {
  // The shell may hand the start to extensions that use COM, which must be set up on the
  // calling thread first. A thread already set up for another model keeps it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = support::widen(command.program);
  const std::wstring parameters = support::widen(command.argument_text());
  ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
  // Only a successful initialisation may be balanced, and that includes the one reporting that COM
  // was already set up on this thread.
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace till::updater::platform
