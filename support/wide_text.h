// UTF-8 texts to and from the UTF-16 texts of the Windows calls. Windows builds only.
#pragma once
#include <string>
#include <string_view>

namespace till::support {

// A malformed sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace till::support
