#include "support/path_text.h"

namespace till::support {

// A path is the bytes of its text here.
std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string utf8_of(const std::filesystem::path& path) { return path.native(); }

}  // namespace till::support
