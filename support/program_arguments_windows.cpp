#include "support/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "support/wide_text.h"

namespace till::support {

std::vector<std::string> program_arguments(int argc, char** argv) {
  // main's argv went through the ANSI code page, which loses every character outside it.
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(words[i]));
  LocalFree(words);
  return arguments;
}

}  // namespace till::support
