// Unpacking a zip archive into a folder, by the rules of the strictest system it may be unpacked
// on: an update package is built for Windows, so every entry that Windows would read as leaving
// the folder, as a device or as a stream is refused wherever the package is unpacked.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "support/result.h"
#include "updater/update_error.h"

namespace till::updater {

// The entry's path inside the folder, or none when the name is refused: an absolute path or
// one that begins with a separator (a root, "\\server\share", "\\?\"), a ".." part, a colon in
// any part (a drive such as "D:", a stream such as "name:stream"), a part that ends with a dot
// or a blank (Windows drops them, so "..." or "a " name another file), and a reserved device
// name as a part, with or without an extension ("CON", "nul.txt", "COM1", "LPT¹", "CONIN$").
// Both "/" and "\" separate parts; "." parts and doubled separators are dropped.
std::optional<std::filesystem::path> archive_entry_path(std::string_view name);

// Unpacks the whole archive into the existing `folder`. The first refused entry ends it with
// "invalid Zip archive: Invalid file path"; archive faults give the archive texts ("invalid Zip
// archive: …", "unsupported Zip archive: …", "i/o error", …), file faults the system's text.
Status<UpdateError> extract_archive(std::span<const std::uint8_t> package, const std::filesystem::path& folder);

}  // namespace till::updater
