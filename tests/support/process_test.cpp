#include "support/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace till::support {
namespace {

TEST(RunWithPipes, FeedsInputAndKeepsBothOutputsApart) {
  const auto run = run_with_pipes(
      "sh", {"-c", "tr a-z A-Z; echo to-err >&2; exit 3"}, "receipt\n");
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->standard_output, "RECEIPT\n");
  EXPECT_EQ(run->standard_error, "to-err\n");
}

TEST(RunWithPipes, LargeInputAndOutputDoNotBlockEachOther) {
  std::string input(8 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7);
  const auto run = run_with_pipes("cat", {}, input);
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_TRUE(run->standard_output == input);
}

TEST(RunWithPipes, MissingProgramIsAStartError) {
  const auto run = run_with_pipes("no-such-program-for-the-till", {}, "x");
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().stage, ProcessStage::Start);
  EXPECT_EQ(run.error().os_code, ENOENT);
  EXPECT_TRUE(run.error().program_not_found);
  EXPECT_EQ(run.error().text, "No such file or directory (os error 2)");
}

TEST(RunWithPipes, ProgramThatCannotBeStartedIsNotCalledMissing) {
  const auto run = run_with_pipes("/", {}, "");
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().stage, ProcessStage::Start);
  EXPECT_FALSE(run.error().program_not_found);
}

TEST(RunWithPipes, ChildThatStopsReadingGivesAWriteErrorNotASignal) {
  const auto run = run_with_pipes("true", {}, std::string(16 << 20, 'x'));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().stage, ProcessStage::Write);
  EXPECT_EQ(run.error().text, "Broken pipe (os error 32)");
}

TEST(RunWithPipes, SignalEndedChildReportsAnExitCode) {
  const auto run = run_with_pipes("sh", {"-c", "kill -9 $$"}, "");
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->exit_code, 128 + 9);
}

TEST(SpawnDetached, StartsWithoutAShellAndLeavesNoZombie) {
  char dir_template[] = "/tmp/till-spawn-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::filesystem::path dir = dir_template;
  const std::filesystem::path marker = dir / "pid";
  // The argument reaches the program as one word, semicolon and all.
  ASSERT_TRUE(spawn_detached("sh", {"-c", "echo $$ > \"$0\"", (marker.string() + ";x")}).ok());
  const std::filesystem::path written = marker.string() + ";x";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string pid;
  while (pid.empty() && std::chrono::steady_clock::now() < deadline) {
    std::ifstream(written) >> pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(pid.empty());
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    gone = !std::filesystem::exists("/proc/" + pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(gone) << "child " << pid << " left behind";
  std::filesystem::remove_all(dir);
}

TEST(SpawnDetached, MissingProgramGivesTheOsErrorText) {
  const auto started = spawn_detached("no-such-program-for-the-till", {});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace till::support
