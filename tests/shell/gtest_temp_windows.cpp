// GoogleTest captures a program's error output in a file of the temporary folder, which it names
// through the ANSI code page: a folder whose name lies outside that code page (the Windows tests
// run as a user named in several scripts) cannot be named so. Before any test runs, this gives
// the program the same folder under its short name, which is ASCII.
#include <windows.h>

namespace {

const bool temporary_folder_by_short_name = [] {
  wchar_t folder[MAX_PATH + 1];
  wchar_t short_name[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  const DWORD short_length = GetShortPathNameW(folder, short_name, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH || short_length == 0 || short_length > MAX_PATH) return false;
  return SetEnvironmentVariableW(L"TMP", short_name) != 0;
}();

}  // namespace
