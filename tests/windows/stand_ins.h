// What the Windows tests share to watch the programs the till starts: the recording stand-in
// (argument_recorder.exe, built next to the tests) put in a program's place, and the records
// it writes.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/ascii_case.h"
#include "support/path_text.h"

namespace till::windows_testing {
namespace fs = std::filesystem;

inline fs::path this_program() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length));
}

inline fs::path recorder() { return this_program().parent_path() / L"argument_recorder.exe"; }

inline fs::path system_folder() {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  return fs::path(std::wstring(path, length));
}

using support::utf8_of;

// Paths are compared as Windows does, without regard to case.
inline std::string lower(const std::string& text) { return support::ascii_lowercase(text); }

// Sets an environment variable of this process (and so of the programs it starts) until the end
// of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t old[4096];
    const DWORD length = GetEnvironmentVariableW(name, old, 4096);
    if (length > 0 && length < 4096) old_ = std::wstring(old, length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// The stand-in copied to `target` until the end of the scope; a file it replaces comes back.
class ScopedStandIn {
 public:
  explicit ScopedStandIn(fs::path target) : target_(std::move(target)), saved_(target_.wstring() + L".saved") {
    if (fs::exists(target_)) fs::rename(target_, saved_);
    fs::copy_file(recorder(), target_);
  }
  ~ScopedStandIn() {
    std::error_code ignored;
    fs::remove(target_, ignored);
    if (fs::exists(saved_)) fs::rename(saved_, target_, ignored);
  }
  ScopedStandIn(const ScopedStandIn&) = delete;
  ScopedStandIn& operator=(const ScopedStandIn&) = delete;

 private:
  fs::path target_;
  fs::path saved_;
};

// Under Wine, a program of the system folder runs as Wine's own built-in unless the user's
// settings ask for the file; this asks for the file until the end of the scope. Windows itself
// never reads the setting.
class ScopedNativeProgram {
 public:
  explicit ScopedNativeProgram(const wchar_t* name) : name_(name) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name_, REG_SZ, L"native", sizeof(L"native"));
  }
  ~ScopedNativeProgram() { RegDeleteKeyValueW(HKEY_CURRENT_USER, key, name_); }
  ScopedNativeProgram(const ScopedNativeProgram&) = delete;
  ScopedNativeProgram& operator=(const ScopedNativeProgram&) = delete;

 private:
  static constexpr const wchar_t* key = L"Software\\Wine\\DllOverrides";
  const wchar_t* name_;
};

// The system folder's rundll32.exe replaced by the stand-in until the end of the scope.
struct ScopedLinkHandler {
  ScopedStandIn stand_in{system_folder() / L"rundll32.exe"};
  ScopedNativeProgram native{L"rundll32.exe"};
};

// A private folder whose "records" folder the stand-ins write to while it exists.
class RecordFolder {
 public:
  RecordFolder()
      : folder_(fs::temp_directory_path() / (L"till-windows-test-" + std::to_wstring(GetCurrentProcessId()))),
        variable_(L"TILL_RECORD_FOLDER", (folder_ / L"records").wstring()) {
    fs::create_directories(folder_ / L"records");
  }
  ~RecordFolder() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  RecordFolder(const RecordFolder&) = delete;
  RecordFolder& operator=(const RecordFolder&) = delete;

  const fs::path& path() const { return folder_; }

  // The next record a stand-in wrote; waits for it with a generous deadline.
  nlohmann::json next_record() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(folder_ / L"records")) {
        if (entry.path().extension() != L".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
        in.close();
        // Under load Wine has shown a renamed record empty for a moment: read it again.
        if (record.is_discarded()) continue;
        fs::remove(entry.path());
        return record;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no program was started";
    return {{"program", ""}, {"arguments", nlohmann::json::array()}, {"command_line", ""}};
  }

 private:
  fs::path folder_;
  ScopedVariable variable_;
};

}  // namespace till::windows_testing
