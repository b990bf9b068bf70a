// The link opener and the installer start as Windows runs them, with the recording stand-in
// (argument_recorder.exe) in place of the programs they start.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/link_opener.h"
#include "support/wide_text.h"
#include "updater/install.h"
#include "updater/platform.h"

namespace till {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

fs::path this_program() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, length));
}

fs::path recorder() { return this_program().parent_path() / L"argument_recorder.exe"; }

fs::path system_folder() {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  return fs::path(std::wstring(path, length));
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string utf8_of(const fs::path& path) { return support::narrow(path.wstring()); }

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

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// A stand-in copied to `target` until the end of the scope; a file it replaces comes back.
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

 private:
  static constexpr const wchar_t* key = L"Software\\Wine\\DllOverrides";
  const wchar_t* name_;
};

// Changes the current folder until the end of the scope.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCurrentFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder / L"records"); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // The next record a stand-in wrote; waits for it with a generous deadline.
  json next_record() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& entry : fs::directory_iterator(folder / L"records")) {
        if (entry.path().extension() != L".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        json record = json::parse(in);
        in.close();
        fs::remove(entry.path());
        return record;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no program was started";
    return json::object();
  }

  const fs::path folder = fs::temp_directory_path() / (L"till-start-test-" + std::to_wstring(GetCurrentProcessId()));
  ScopedVariable record_folder{L"TILL_RECORD_FOLDER", (folder / L"records").wstring()};
};

TEST_F(StartTest, LinkOpenerStartsTheSystemFoldersRundll32NeverOneBesideTheProgramOrInTheCurrentFolder) {
  const fs::path handler = system_folder() / L"rundll32.exe";
  ScopedStandIn system_handler(handler);
  const ScopedNativeProgram native(L"rundll32.exe");
  ScopedStandIn beside_program(this_program().parent_path() / L"rundll32.exe");
  fs::create_directory(folder / L"current");
  ScopedStandIn in_current_folder(folder / L"current" / L"rundll32.exe");
  const ScopedCurrentFolder current(folder / L"current");

  const std::vector<std::string> links = {
      "https://shop.example.test/bon?id=5&name=a b",
      "mailto:kasse@example.test?subject=Bon \"5\" \\ Käse",
      "http://",
  };
  for (const std::string& link : links) {
    ASSERT_TRUE(support::open_link(link)) << link;
    const json record = next_record();
    EXPECT_EQ(lower(record.value("program", "")), lower(utf8_of(handler))) << link;
    ASSERT_TRUE(record.contains("arguments")) << link;
    const std::vector<std::string> arguments = record["arguments"];
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
              (std::vector<std::string>{"url.dll,FileProtocolHandler", link}));
  }
}

// The installer as the install step writes it out: in an update folder whose name has a space.
struct InstallerFiles {
  explicit InstallerFiles(const fs::path& folder) {
    const fs::path update_folder = folder / L"Vantrelo Till-0.2.0-updater-Ab3dE9";
    fs::create_directories(update_folder);
    program = {update_folder / L"Vantrelo Till-0.2.0-installer.exe", updater::InstallerType::Program};
    fs::copy_file(recorder(), program.path);
    database = {update_folder / L"Vantrelo Till-0.2.0-installer.msi", updater::InstallerType::Database};
    std::ofstream(database.path, std::ios::binary) << "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    system_root = folder / L"Windows";
    fs::create_directories(system_root / L"System32");
    fs::copy_file(recorder(), system_root / L"System32" / L"msiexec.exe");
  }
  updater::InstallerFile program;
  updater::InstallerFile database;
  fs::path system_root;
};

TEST_F(StartTest, InstallerStartGivesEachInstallerKindAndInstallModeItsExactArguments) {
  using updater::InstallMode;
  const InstallerFiles files(folder);
  const std::vector<std::string> own_arguments = {"--kiosk", "two words", "Käse", "C:\\Till Data\\"};
  const std::string program_tail = R"(--kiosk "two words" Käse "C:\Till Data\\" /NCRC)";
  const std::string database_path = "\"" + utf8_of(files.database.path) + "\"";
  const std::string relaunch = R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--kiosk ""two words"" Käse ""C:\Till Data\""")";
  struct Case {
    const updater::InstallerFile& installer;
    InstallMode mode;
    std::string parameters;  // the argument text, as the started program's command line ends
  };
  const std::vector<Case> cases = {
      {files.program, InstallMode::Passive, "/P /R /UPDATE /ARGS " + program_tail},
      {files.program, InstallMode::Quiet, "/S /R /UPDATE /ARGS " + program_tail},
      {files.program, InstallMode::BasicUi, "/UPDATE /ARGS " + program_tail},
      {files.database, InstallMode::Passive, "/i " + database_path + " /passive /promptrestart /NCRC " + relaunch},
      {files.database, InstallMode::Quiet, "/i " + database_path + " /quiet /promptrestart /NCRC " + relaunch},
      {files.database, InstallMode::BasicUi, "/i " + database_path + " /qb+ /promptrestart /NCRC " + relaunch},
  };
  for (const Case& c : cases) {
    const updater::WindowsSettings windows{c.mode, {"/NCRC"}};
    const bool is_program = c.installer.type == updater::InstallerType::Program;
    const auto command = updater::installer_command(c.installer, windows, own_arguments, utf8_of(files.system_root));
    updater::platform::shell_open(command);
    const json record = next_record();
    const fs::path expected_program =
        is_program ? files.program.path : files.system_root / L"System32" / L"msiexec.exe";
    EXPECT_EQ(lower(record.value("program", "")), lower(utf8_of(expected_program))) << c.parameters;
    const std::string line = record.value("command_line", "");
    EXPECT_TRUE(line.ends_with(" " + c.parameters)) << line << "\n" << c.parameters;
    if (is_program) {
      // The installer program reads its command line as the runtime splits it.
      ASSERT_TRUE(record.contains("arguments"));
      const std::vector<std::string> arguments = record["arguments"];
      const std::vector<std::string> after_args(std::find(arguments.begin(), arguments.end(), "/ARGS") + 1,
                                                arguments.end());
      EXPECT_EQ(after_args, (std::vector<std::string>{"--kiosk", "two words", "Käse", "C:\\Till Data\\", "/NCRC"}));
    }
  }
}

TEST(SystemRoot, IsReadFromTheEnvironmentAsUtf8) {
  {
    ScopedVariable root(L"SYSTEMROOT", L"C:\\Wíndows Ω");
    EXPECT_EQ(updater::platform::system_root(), std::optional<std::string>("C:\\Wíndows Ω"));
  }
  EXPECT_TRUE(updater::platform::system_root().has_value());  // Windows always sets it
}

}  // namespace
}  // namespace till
