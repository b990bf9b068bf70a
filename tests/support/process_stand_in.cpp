// A stand-in for the programs started with piped standard streams (the receipt converter). The
// converter's arguments are fixed, so what it does is chosen by the environment variable
// TILL_STAND_IN:
//   "echo"    writes each of its arguments (as the C runtime split them, its own path left
//             out) as UTF-8, each followed by a NUL
//   "copy"    copies its standard input to its standard output and to its standard error as it
//             reads, so that a caller that does not drain both outputs while feeding it blocks
//   "exit:N"  ends at once with exit code N, reading nothing
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

bool write_all(HANDLE to, const char* bytes, DWORD count) {
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(to, bytes, count, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

int echo(int argc, wchar_t** argv) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  for (int i = 1; i < argc; ++i) {
    // The length counts the terminating NUL, which is written too.
    const int length = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, word.data(), length, nullptr, nullptr);
    if (!write_all(out, word.data(), static_cast<DWORD>(word.size()))) return 1;
  }
  return 0;
}

int copy() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  static char buffer[65536];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    if (!write_all(out, buffer, got) || !write_all(error, buffer, got)) return 1;
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t mode[64];
  const DWORD length = GetEnvironmentVariableW(L"TILL_STAND_IN", mode, 64);
  if (length == 0 || length >= 64) return 100;
  const std::wstring chosen(mode, length);
  if (chosen == L"echo") return echo(argc, argv);
  if (chosen == L"copy") return copy();
  if (chosen.starts_with(L"exit:")) {
    ExitProcess(static_cast<UINT>(std::wcstoul(chosen.c_str() + 5, nullptr, 10)));
  }
  return 101;
}
