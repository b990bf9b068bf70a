/*
 * Instantiates the UTF-16 conversion templates for wchar_t, which must be two bytes wide here.
 */
#include "support/wide_text.h"

namespace till::support {

std::wstring widen(std::string_view utf8) { return utf16_from_utf8<wchar_t>(utf8); }

std::string narrow(std::wstring_view utf16) { return utf8_from_utf16(utf16); }

}  // namespace till::support
