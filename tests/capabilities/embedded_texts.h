// Texts that the embedding tool wrote into the capabilities tests (see CMakeLists.txt).
#pragma once
#include <string_view>

namespace till::capabilities::embedded {

extern const std::string_view every_byte;  // the bytes 1 to 255, in order
extern const std::string_view lines;       // "a\n\n\"b\"\n"
extern const std::string_view empty;

}  // namespace till::capabilities::embedded
