// The receipt converter started through the Windows process start, run under Wine with the
// test's stand-in program in the converter's place.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "receipts/print_job.h"
#include "receipts/spooler_fake.h"
#include "support/path_text.h"
#include "support/wide_text.h"

namespace till::receipts {
namespace {

// The stand-in's path as Wine sees it: the build machine's root is drive Z:.
const std::string stand_in = TILL_STAND_IN_PROGRAM;

void stand_in_does(const std::string& mode) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"TILL_STAND_IN", support::widen(mode).c_str()));
}

FakeSpooler spooler_with_a_printer() {
  FakeSpooler spooler;
  spooler.printers.emplace_back().printer_name = u"Receipt";
  return spooler;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(WindowsConverter, GetsItsArgumentsEachAsOneWord) {
  stand_in_does("echo");
  const auto converted = convert_with_ghostscript({stand_in, "pnggray", 203}, {});
  ASSERT_TRUE(converted.ok()) << format_printers_error(converted.error());
  using namespace std::string_literals;
  EXPECT_EQ(text_of(*converted),
            "-q\0-dSAFER\0-dBATCH\0-dNOPAUSE\0-sDEVICE=pnggray\0-r203\0-sOutputFile=%stdout\0-\0"s);
}

TEST(WindowsConverter, MegabytesGoThroughTheConverterIntoTheJob) {
  stand_in_does("copy");
  std::vector<std::uint8_t> document(6 << 20);
  for (std::size_t i = 0; i < document.size(); ++i) {
    document[i] = static_cast<std::uint8_t>(i * 13 + i / 65537);
  }
  FakeSpooler spooler = spooler_with_a_printer();
  JobOptions options;
  options.converter = GhostscriptSettings{stand_in, {}, {}};
  const auto job = print_job(spooler, "Receipt", document, options);
  ASSERT_TRUE(job.ok()) << format_printers_error(job.error());
  ASSERT_EQ(spooler.jobs.size(), 1u);
  ASSERT_EQ(spooler.jobs[0].pages.size(), 1u);
  EXPECT_TRUE(spooler.jobs[0].pages[0] == text_of(document));
}

TEST(WindowsConverter, FailuresEndTheJobBeforeThePrinterIsOpened) {
  struct Case {
    std::string command;
    std::string stand_in_mode;
    std::string message;
  };
  const Case cases[] = {
      {"no-such-converter-for-the-till", "exit:0", "program not found"},
      {"C:\\no-such-folder-for-the-till\\gswin64c.exe", "exit:0", "program not found"},
      {stand_in, "exit:1", "Ghostscript exit with code 1"},
      {stand_in, "exit:3221225477", "Ghostscript exit with code -1073741819"},
  };
  for (const Case& c : cases) {
    stand_in_does(c.stand_in_mode);
    FakeSpooler spooler = spooler_with_a_printer();
    JobOptions options;
    options.converter = GhostscriptSettings{c.command, {}, {}};
    const auto job = print_job(spooler, "Receipt", {}, options);
    ASSERT_FALSE(job.ok()) << c.command;
    EXPECT_EQ(format_printers_error(job.error()),
              "PrintersError { message: \"" + c.message +
                  "\", failure: ConverterFailure, backtrace: <disabled> }");
    EXPECT_EQ(spooler.opens, 0);
  }
}

// A shop installs the converter where it likes, and a folder's name may hold any script: found
// by its full path and, as "gswin64c.exe", on the PATH (the tests also run in a current folder
// and under a profile whose names are not ASCII).
TEST(WindowsConverter, StartsFromAFolderWhoseNameIsNotAscii) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / L"Ghostscript Жанна 王 🧾";
  fs::create_directories(folder);
  fs::copy_file(support::widen(stand_in), folder / L"gswin64c.exe", fs::copy_options::overwrite_existing);
  stand_in_does("copy");
  const std::vector<std::uint8_t> document = {'%', '!', 'P', 'S', 0, 0xFF};
  const auto by_path = convert_with_ghostscript({support::utf8_of(folder / L"gswin64c.exe"), {}, {}}, document);
  EXPECT_TRUE(by_path.ok() && *by_path == document);

  wchar_t old_path[32768];
  const DWORD length = GetEnvironmentVariableW(L"PATH", old_path, 32768);
  SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + std::wstring(old_path, length)).c_str());
  const auto on_path = convert_with_ghostscript({}, document);
  SetEnvironmentVariableW(L"PATH", std::wstring(old_path, length).c_str());
  EXPECT_TRUE(on_path.ok() && *on_path == document);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace till::receipts
