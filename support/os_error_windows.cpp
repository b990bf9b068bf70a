/*
 * Asks Windows for an error code's message, cuts its trailing line breaks and appends the number
 * to the UTF-8 text.
 */
#include "support/os_error.h"

#include <windows.h>

#include <string_view>

#include "support/wide_text.h"

namespace till::support {

std::string os_error_text(int code) {
  wchar_t buffer[2048];
  // No arguments are passed, so the flag to ignore inserts leaves placeholders such as %1 standing
  // in the message.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code),
                     0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  const std::string number = " (os error " + std::to_string(code) + ")";
  if (length == 0) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
           std::to_string(GetLastError()) + ")" + number;
  }
  // The system's messages end with a line break.
  std::wstring_view message(buffer, length);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) message.remove_suffix(1);
  return narrow(message) + number;
}

}  // namespace till::support
