// A stand-in for the programs the till starts (the link handler, an installer, msiexec): it
// writes its own path, its command line and its arguments as JSON to a new file in the folder
// named by TILL_RECORD_FOLDER, and ends. The file appears whole, under its final name.
#include <windows.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/program_arguments.h"
#include "support/wide_text.h"

int main(int argc, char** argv) {
  using till::support::narrow;
  wchar_t folder[MAX_PATH];
  const DWORD folder_length = GetEnvironmentVariableW(L"TILL_RECORD_FOLDER", folder, MAX_PATH);
  if (folder_length == 0 || folder_length >= MAX_PATH) return 2;
  wchar_t program[MAX_PATH];
  const DWORD program_length = GetModuleFileNameW(nullptr, program, MAX_PATH);

  const nlohmann::json record = {
      {"program", narrow(std::wstring_view(program, program_length))},
      {"command_line", narrow(GetCommandLineW())},
      {"arguments", till::support::program_arguments(argc, argv)},
  };
  const std::wstring name = std::wstring(folder, folder_length) + L"\\record-" + std::to_wstring(GetCurrentProcessId());
  {
    std::ofstream out((name + L".part").c_str(), std::ios::binary);
    out << record.dump();
    if (!out) return 3;
  }
  return MoveFileW((name + L".part").c_str(), (name + L".json").c_str()) ? 0 : 4;
}
