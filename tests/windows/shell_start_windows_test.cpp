// The link opener and the installer start as Windows runs them, with the recording stand-in in
// place of the programs they start.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/link_opener.h"
#include "support/os_error.h"
#include "tests/windows/stand_ins.h"
#include "updater/install.h"
#include "updater/platform.h"

namespace till::windows_testing {
namespace {
using nlohmann::json;

// Changes the current folder until the end of the scope.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedCurrentFolder() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

TEST(LinkOpener, StartsTheSystemFoldersRundll32NeverOneBesideTheProgramOrInTheCurrentFolder) {
  RecordFolder records;
  const ScopedLinkHandler handler;
  const ScopedStandIn beside_program(this_program().parent_path() / L"rundll32.exe");
  fs::create_directory(records.path() / L"current");
  const ScopedStandIn in_current_folder(records.path() / L"current" / L"rundll32.exe");
  const ScopedCurrentFolder current(records.path() / L"current");

  const std::vector<std::string> links = {
      "https://shop.example.test/bon?id=5&name=a b",
      "mailto:kasse@example.test?subject=Bon \"5\" \\ Käse",
      "http://",
  };
  for (const std::string& link : links) {
    ASSERT_TRUE(support::open_link(link)) << link;
    const json record = records.next_record();
    EXPECT_EQ(lower(record["program"]), lower(utf8_of(system_folder() / L"rundll32.exe"))) << link;
    const std::vector<std::string> arguments = record["arguments"];
    ASSERT_FALSE(arguments.empty()) << link;
    // The real rundll32 hands the raw rest of its command line to the handler: that rest is the
    // link, written so that it needs no quoting.
    const std::string written = support::link_for_command_line(link);
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
              (std::vector<std::string>{"url.dll,FileProtocolHandler", written}));
    EXPECT_TRUE(record["command_line"].get<std::string>().ends_with(" url.dll,FileProtocolHandler " + written))
        << record["command_line"];
  }
}

TEST(LinkOpener, AHandlerThatCannotStartGivesTheSystemsMessageForTheCode) {
  const fs::path handler = system_folder() / L"rundll32.exe";
  const fs::path saved = handler.wstring() + L".saved";
  fs::rename(handler, saved);
  const auto opened = support::open_link("https://shop.example.test/");
  fs::rename(saved, handler);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), support::os_error_text(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(opened.error().ends_with(" (os error 2)")) << opened.error();
  EXPECT_NE(opened.error(), "No such file or directory (os error 2)");  // the C library's text, not the system's
}

// The prefix's own link handling (its rundll32, url.dll and shell) with the recording stand-in
// registered as the machine's handler of https, http and mailto links, as a browser registers
// itself: what the stand-in records is what a browser would be handed. (Wine reads the links'
// handlers from the machine's classes only.) The handlers before come back after.
class ScopedLinkHandlerRegistration {
 public:
  ScopedLinkHandlerRegistration() {
    const std::wstring command = L"\"" + recorder().wstring() + L"\" \"%1\"";
    for (const wchar_t* scheme : schemes) {
      const std::wstring key = command_key(scheme);
      wchar_t old[1024];
      DWORD size = sizeof(old);
      saved_.push_back(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) ==
                               ERROR_SUCCESS
                           ? std::optional<std::wstring>(old)
                           : std::nullopt);
      set(key, command);
    }
  }
  ~ScopedLinkHandlerRegistration() {
    for (std::size_t i = 0; i < std::size(schemes); ++i) {
      if (saved_[i]) {
        set(command_key(schemes[i]), *saved_[i]);
      } else {
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, command_key(schemes[i]).c_str(), nullptr);
      }
    }
  }
  ScopedLinkHandlerRegistration(const ScopedLinkHandlerRegistration&) = delete;
  ScopedLinkHandlerRegistration& operator=(const ScopedLinkHandlerRegistration&) = delete;

 private:
  static constexpr const wchar_t* schemes[] = {L"https", L"http", L"mailto"};
  static std::wstring command_key(const wchar_t* scheme) {
    return std::wstring(L"Software\\Classes\\") + scheme + L"\\shell\\open\\command";
  }
  static void set(const std::wstring& key, const std::wstring& value) {
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  std::vector<std::optional<std::wstring>> saved_;
};

TEST(LinkOpener, TheSystemsHandlerReceivesEveryLinkWhole) {
  RecordFolder records;
  const ScopedLinkHandlerRegistration registration;
  const struct {
    std::string kind;
    std::string link;
    std::string received;  // by the handler: the same address, written with nothing a command line splits
  } cases[] = {
      {"plain", "https://shop.example.test/bon?id=5", "https://shop.example.test/bon?id=5"},
      {"blanks", "https://shop.example.test/a b?q=x y", "https://shop.example.test/a%20b?q=x%20y"},
      {"quotes", "https://shop.example.test/say?\"hi\"", "https://shop.example.test/say?%22hi%22"},
      {"percent", "https://shop.example.test/100%25/%USERNAME%?p=%", "https://shop.example.test/100%25/%USERNAME%?p=%"},
      {"non-ASCII", "https://shop.example.test/Käse/王?q=€", "https://shop.example.test/K%C3%A4se/%E7%8E%8B?q=%E2%82%AC"},
      {"ampersand", "https://shop.example.test/?a=1&b=2&c", "https://shop.example.test/?a=1&b=2&c"},
      {"mailto", "mailto:kasse@example.test?subject=Bon 5&body=\"Käse\"",
       "mailto:kasse@example.test?subject=Bon%205&body=%22K%C3%A4se%22"},
      {"http", "http://shop.example.test/a\\b", "http://shop.example.test/a\\b"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(support::open_link(c.link)) << c.kind;
    const json record = records.next_record();
    const std::vector<std::string> arguments = record["arguments"];
    std::printf("%-10s link %s\n           handler's command line %s\n", c.kind.c_str(), c.link.c_str(),
                record["command_line"].get<std::string>().c_str());
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.end()), std::vector<std::string>{c.received})
        << c.kind;
  }
}

// The installer as the install step writes it out, in an update folder whose name has a space,
// and a system folder of the test's own holding msiexec.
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

TEST(InstallerStart, GivesEachInstallerKindAndInstallModeItsExactArguments) {
  using updater::InstallMode;
  RecordFolder records;
  const InstallerFiles files(records.path());
  const std::vector<std::string> own_arguments = {"--kiosk", "two words", "Käse", "C:\\Till Data\\"};
  const std::string program_tail = R"(--kiosk "two words" Käse "C:\Till Data\\" /NCRC)";
  const std::string database_path = "\"" + utf8_of(files.database.path) + "\"";
  const std::string relaunch = R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="--kiosk ""two words"" Käse ""C:\Till Data\""")";
  struct Case {
    const updater::InstallerFile& installer;
    InstallMode mode;
    std::string parameters;  // the argument text, with which the started program's command line ends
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
    updater::platform::shell_open(
        updater::installer_command(c.installer, windows, own_arguments, utf8_of(files.system_root)));
    const json record = records.next_record();
    const fs::path expected_program =
        is_program ? files.program.path : files.system_root / L"System32" / L"msiexec.exe";
    EXPECT_EQ(lower(record["program"]), lower(utf8_of(expected_program))) << c.parameters;
    const std::string line = record["command_line"];
    EXPECT_TRUE(line.ends_with(" " + c.parameters)) << line << "\n" << c.parameters;
    if (is_program) {
      // The installer program reads its command line as the runtime splits it.
      const std::vector<std::string> arguments = record["arguments"];
      const auto args_marker = std::find(arguments.begin(), arguments.end(), "/ARGS");
      ASSERT_NE(args_marker, arguments.end()) << line;
      EXPECT_EQ(std::vector<std::string>(args_marker + 1, arguments.end()),
                (std::vector<std::string>{"--kiosk", "two words", "Käse", "C:\\Till Data\\", "/NCRC"}));
    }
  }
}

// A write or a folder the system refuses is told in the system's own text and code, not in the C
// library's.
TEST(InstallerStart, InstallFailuresGiveTheSystemsTextAndCode) {
  RecordFolder records;
  const std::vector<std::uint8_t> program = {'M', 'Z', 0};
  auto missing = updater::classify_update_payload(program, "Vantrelo Till", "0.2.0", records.path() / L"missing Ω");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, support::os_error_text(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(missing.error().message, "No such file or directory (os error 2)");

  // A name the system cannot hold.
  auto refused = updater::classify_update_payload(program, "Vantrelo|Till", "0.2.0", records.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, support::os_error_text(ERROR_INVALID_NAME));
  EXPECT_NE(refused.error().message, "Invalid argument (os error 22)");
}

TEST(InstallerStart, ReadsSystemRootFromTheEnvironmentAsUtf8) {
  {
    const ScopedVariable root(L"SYSTEMROOT", L"C:\\Wíndows Ω");
    EXPECT_EQ(updater::platform::system_root(), std::optional<std::string>("C:\\Wíndows Ω"));
  }
  EXPECT_TRUE(updater::platform::system_root().has_value());  // Windows always sets it
}

}  // namespace
}  // namespace till::windows_testing
