// The user's base folders as the platform names them: known folders on Windows, HOME and the
// XDG variables on Linux. One file per platform.
#pragma once
#include <filesystem>

#include "support/result.h"

namespace till::support {

enum class BaseFolder {
  Home,   // the user's profile
  Config, // settings that roam with the user
  Data,   // data that roams with the user
  Cache,  // data of this machine only
  Temp,   // the temporary folder
};

// The error is the system's text when it cannot name the folder.
Result<std::filesystem::path> base_folder(BaseFolder which);

}  // namespace till::support
