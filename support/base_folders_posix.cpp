/*
 * Finds each folder from an environment variable and falls back to a fixed place under the home
 * folder, while the temporary folder comes from the standard library.
 */
#include "support/base_folders.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "support/os_error.h"

namespace till::support {
namespace {

// A variable that is unset, empty or relative names nothing (the XDG rules).
std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> base_folder(BaseFolder which) {
  // Read first, since three fallbacks build on it. With HOME=/home/u and no XDG_DATA_HOME, Data is
  // /home/u/.local/share; without a usable HOME it is /.local/share.
  const std::filesystem::path home = absolute_variable("HOME").value_or("/");
  switch (which) {
    case BaseFolder::Home: return home;
    case BaseFolder::Config: return absolute_variable("XDG_CONFIG_HOME").value_or(home / ".config");
    case BaseFolder::Data: return absolute_variable("XDG_DATA_HOME").value_or(home / ".local/share");
    case BaseFolder::Cache: return absolute_variable("XDG_CACHE_HOME").value_or(home / ".cache");
    case BaseFolder::Temp: {
      std::error_code code;
      // The overload with an error code reports failure there instead of throwing.
      auto temp = std::filesystem::temp_directory_path(code);
      if (code) return err(os_error_text(code));
      return temp;
    }
  }
  return err(std::string("unknown base folder"));
}

}  // namespace till::support
