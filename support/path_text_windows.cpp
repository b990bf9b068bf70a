/*
 * Converts between UTF-8 text and the UTF-16 of native paths through widen and narrow.
 */
#include "support/path_text.h"

#include "support/wide_text.h"

namespace till::support {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(widen(text)); }

std::string utf8_of(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace till::support
