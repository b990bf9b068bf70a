/*
 * Asks the Windows shell for the known folders and the system for the temporary one; settings and
 * roaming data share one folder.
 */
#include "support/base_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "support/os_error.h"

namespace till::support {
namespace {

Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(result)) {
    // The shell's buffer belongs to the caller even after a failure; freeing null does nothing.
    CoTaskMemFree(path);
    return err(os_error_text(static_cast<int>(result)));
  }
  std::filesystem::path folder(path);
  CoTaskMemFree(path);
  return folder;
}

Result<std::filesystem::path> temporary_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    // On success the length leaves out the closing zero and so is below the buffer's size. When
    // the buffer is too small it is the size needed, and the loop asks again with more room.
    // Trailing separators are then cut, but three characters stay, so that "C:\" remains a root.
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return err(os_error_text(static_cast<int>(GetLastError())));
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length + 1);
  }
  // The system ends it with a separator, which names no further folder.
  while (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
  return std::filesystem::path(buffer);
}

}  // namespace

Result<std::filesystem::path> base_folder(BaseFolder which) {
  switch (which) {
    case BaseFolder::Home: return known_folder(FOLDERID_Profile);
    case BaseFolder::Config:
    case BaseFolder::Data: return known_folder(FOLDERID_RoamingAppData);
    case BaseFolder::Cache: return known_folder(FOLDERID_LocalAppData);
    case BaseFolder::Temp: return temporary_folder();
  }
  return err(std::string("unknown base folder"));
}

}  // namespace till::support
