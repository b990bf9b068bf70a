// The updater's platform services on Windows.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>

#include "support/os_error.h"
#include "support/wide_text.h"
#include "updater/platform.h"

namespace till::updater::platform {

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

std::optional<std::string> system_root() {
  const DWORD needed = GetEnvironmentVariableW(L"SYSTEMROOT", nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"SYSTEMROOT", value.data(), needed);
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
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace till::updater::platform
