// Local content: the files of the asset table, served on the shell's content scheme.
#pragma once
#include <string_view>

#include "capabilities/app_context.h"
#include "shell/channel/channel.h"

namespace till::shell::channel {

// The file under `path` ("/" and paths ending in "/" mean their index.html), with its type;
// 404 when the table has no such file.
Response serve_local_content(const capabilities::AssetTable& assets, std::string_view path);

}  // namespace till::shell::channel
