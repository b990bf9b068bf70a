// The updater's platform services on Windows.
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "support/os_error.h"
#include "updater/platform.h"

namespace till::updater::platform {
namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

}  // namespace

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

void shell_open(const InstallerCommand& command) {
  const std::wstring file = wide(command.program);
  const std::wstring parameters = wide(command.argument_text());
  ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}

}  // namespace till::updater::platform
