// Process start on Windows, run under Wine, with a stand-in program of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/wide_text.h"

namespace till::support {
namespace {

// The stand-in's path as Wine sees it: the build machine's root is drive Z:.
const std::string stand_in = TILL_STAND_IN_PROGRAM;

void stand_in_does(const std::string& mode) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"TILL_STAND_IN", widen(mode).c_str()));
}

TEST(RunWithPipes, EveryArgumentArrivesAsOneWord) {
  stand_in_does("echo");
  const std::vector<std::string> words{
      "plain",
      "with blank",
      "tab\there",
      "say \"cheese\"",
      "C:\\folder with blank\\",
      "\\\\server\\share\\",
      "back\\\\\"slash",
      "\"",
      "\\",
      "\\\"",
      "",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\xa7\xbe",
      "%PATH% a&b|c>d ^",
  };
  const auto run = run_with_pipes(stand_in, words, "");
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(run->exit_code, 0);
  std::string expected;
  for (const std::string& word : words) expected += word + '\0';
  EXPECT_EQ(run->standard_output, expected);
}

TEST(RunWithPipes, MegabytesBothWaysDoNotBlockEachOther) {
  stand_in_does("copy");
  std::string input(8 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + i / 4099);
  const auto run = run_with_pipes(stand_in, {}, input);
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_TRUE(run->standard_output == input) << run->standard_output.size();
  EXPECT_TRUE(run->standard_error == input) << run->standard_error.size();
}

TEST(RunWithPipes, ExitCodeComesBackWithItsSign) {
  for (const auto& [code, expected] :
       std::vector<std::pair<std::string, int>>{{"0", 0}, {"3", 3}, {"3221225477", -1073741819}}) {
    stand_in_does("exit:" + code);
    const auto run = run_with_pipes(stand_in, {}, "");
    ASSERT_TRUE(run.ok()) << run.error().text;
    EXPECT_EQ(run->exit_code, expected) << code;
  }
}

TEST(RunWithPipes, MissingProgramIsNotFoundByTheStartItself) {
  for (const auto& [program, code] : std::vector<std::pair<std::string, int>>{
           {"no-such-program-for-the-till", ERROR_FILE_NOT_FOUND},
           {"no-such-program-for-the-till.exe", ERROR_FILE_NOT_FOUND},
           {"C:\\no-such-folder-for-the-till\\gswin64c.exe", ERROR_PATH_NOT_FOUND}}) {
    const auto run = run_with_pipes(program, {}, "x");
    ASSERT_FALSE(run.ok()) << program;
    EXPECT_EQ(run.error().stage, ProcessStage::Start) << program;
    EXPECT_TRUE(run.error().program_not_found) << program;
    EXPECT_EQ(run.error().os_code, code) << program;
    EXPECT_TRUE(run.error().text.ends_with(" (os error " + std::to_string(code) + ")"))
        << run.error().text;
  }
}

TEST(RunWithPipes, BareNameIsNotLookedForInTheCurrentFolder) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("till-planted-" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(widen(stand_in)), folder / "till-planted.exe",
                             std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  stand_in_does("exit:0");
  const auto run = run_with_pipes("till-planted", {}, "");
  std::filesystem::current_path(before);
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(run.error().program_not_found);
}

TEST(RunWithPipes, ChildThatReadsNothingGivesAWriteErrorAndIsLeftAlone) {
  stand_in_does("exit:0");
  const auto run = run_with_pipes(stand_in, {}, std::string(16 << 20, 'x'));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().stage, ProcessStage::Write);
  EXPECT_NE(run.error().os_code, 0);
}

}  // namespace
}  // namespace till::support
