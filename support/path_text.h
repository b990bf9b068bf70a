// Texts are UTF-8 everywhere in this program; paths are whatever the system's own form is
// (bytes on POSIX systems, UTF-16 on Windows). Every text that becomes a path, and every path
// that becomes a text, goes through these two: the narrow form of a path is not UTF-8 on every
// system (on Windows it is the ANSI code page). One file per platform.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace till::support {

// A malformed UTF-8 sequence becomes U+FFFD where the system's form is not bytes.
std::filesystem::path path_from_utf8(std::string_view text);
// A name the system holds that is no valid text (an unpaired surrogate) gets U+FFFD in its place.
std::string utf8_of(const std::filesystem::path& path);

}  // namespace till::support
