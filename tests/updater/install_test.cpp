/*
 * Checks how a verified package becomes an installer file on disk. `classify_update_payload` tells
 * the kind from the leading bytes, writes a program or database under a name made from the package
 * name and version, or unpacks a zip archive and looks for an installer in it. The fixture gives
 * each test its own temporary folder, so a test can look at what was left there. Refused packages,
 * failed writes and archive entries that lead outside must leave nothing usable behind.
 */
#include "updater/install.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "support/os_error.h"
#include "tests/updater/test_peers.h"
#include "tests/updater/zip_maker.h"

namespace till::updater {
namespace {
using namespace testing;
namespace fs = std::filesystem;

using Entry = ZipEntry;

std::vector<std::uint8_t> zip_of(const std::vector<Entry>& entries) { return bytes_of(make_zip(entries)); }

// Lists everything below `folder`. The iterator does not follow links to folders by default, so
// such a link appears as an entry itself.
std::vector<fs::path> folder_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(entry.path());
  return entries;
}

class ClassifyTest : public ::testing::Test {
 protected:
  Result<InstallerFile, UpdateError> classify(const std::vector<std::uint8_t>& package) {
    return classify_update_payload(package, "Vantrelo Till", "0.2.0", temp.path());
  }
  // A package that was accepted against expectation gives its path, which then shows in the failed
  // comparison.
  std::string failure(const std::vector<std::uint8_t>& package) {
    auto classified = classify(package);
    return classified ? "classified as " + classified->path.string() : classified.error().message;
  }
  TempDir temp;
};

TEST_F(ClassifyTest, InstallerProgramAndDatabaseAreWrittenUnderTheirNames) {
  const auto program = bytes_of("MZ\x90\x00program");
  auto exe = classify(program);
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_EQ(exe->type, InstallerType::Program);
  EXPECT_EQ(exe->path.filename(), "Vantrelo Till-0.2.0-installer.exe");
  const std::string folder = exe->path.parent_path().filename().string();
  EXPECT_TRUE(folder.starts_with("Vantrelo Till-0.2.0-updater-")) << folder;
  // Six characters follow the fixed part and make the folder name differ from one install to the
  // next.
  EXPECT_EQ(folder.size(), std::string("Vantrelo Till-0.2.0-updater-").size() + 6);
  EXPECT_EQ(exe->path.parent_path().parent_path(), temp.path());
  EXPECT_EQ(read_text_file(exe->path), std::string(program.begin(), program.end()));

  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // `da` of "database" would become part of `\xE1`.
  auto msi = classify(bytes_of("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" "database"));
  ASSERT_TRUE(msi);
  EXPECT_EQ(msi->type, InstallerType::Database);
  EXPECT_EQ(msi->path.filename(), "Vantrelo Till-0.2.0-installer.msi");
  EXPECT_NE(msi->path.parent_path(), exe->path.parent_path()) << "each install gets a folder of its own";
}

TEST_F(ClassifyTest, UnknownPayloadsWriteNothing) {
  // Apart from the empty and the PDF input, these are beginnings cut short: one byte of "MZ", two
  // of the four that open a zip entry, four of the eight that open a database. A partial match
  // must not count.
  for (const auto& package : {bytes_of(""), bytes_of("M"), bytes_of("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"), bytes_of("PK"),
                              bytes_of("\xD0\xCF\x11\xE0")}) {
    EXPECT_EQ(failure(package), "invalid updater binary format");
  }
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(ClassifyTest, ZipArchiveGivesItsFirstInstaller) {
  auto nested = classify(zip_of({{"readme.txt", "hi"}, {"setup.msi", "database"}}));
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(nested->type, InstallerType::Database);
  EXPECT_EQ(nested->path.filename(), "setup.msi");
  EXPECT_EQ(read_text_file(nested->path), "database");
  // The whole archive is unpacked, so files that lie next to the installer are there for it.
  EXPECT_TRUE(fs::exists(nested->path.parent_path() / "readme.txt"));

  // A name that ends in a slash is a folder entry; neither it nor the text file inside is taken
  // for an installer.
  auto exe = classify(zip_of({{"docs/", ""}, {"docs/guide.txt", "g"}, {"Vantrelo Till setup.exe", "MZ"}}));
  ASSERT_TRUE(exe) << exe.error().message;
  EXPECT_EQ(exe->type, InstallerType::Program);
  EXPECT_EQ(exe->path.filename(), "Vantrelo Till setup.exe");
}

TEST_F(ClassifyTest, ZipArchiveWithoutALowerCaseInstaller) {
  // The endings are compared with their case, so neither name counts as an installer.
  EXPECT_EQ(failure(zip_of({{"SETUP.EXE", "MZ"}, {"setup.Msi", "x"}})),
            "binary for the current target not found in the archive");
  // Only the folder's own entries count, not those of its sub-folders.
  EXPECT_EQ(failure(zip_of({{"bin/setup.exe", "MZ"}})), "binary for the current target not found in the archive");
  EXPECT_TRUE(fs::is_empty(temp.path())) << "a failed install leaves its folder behind";
}

// Gives the calling process a temporary folder that fills up after 64 KiB: a small file system
// of its own in a private mount namespace where it may mount one (root), otherwise a limit on
// the size of the files it writes. Gives the error that a write past the end then meets.
int fill_up_after_64_kib(const fs::path& folder) {
  // The order matters: the private namespace comes first, then its mounts are cut off from the
  // parent's, and only then is the small file system mounted, so it does not appear outside. If
  // any step fails, the limit below is used.
  if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      mount("till-test-full", folder.c_str(), "tmpfs", 0, "size=64k") == 0) {
    return ENOSPC;
  }
  // Counts for each file, not for the folder as a whole: 65,536 bytes, as both the soft and the
  // hard limit.
  const rlimit limit{64 * 1024, 64 * 1024};
  setrlimit(RLIMIT_FSIZE, &limit);
  // The signal's default action ends the process; when it is ignored, the write fails with EFBIG
  // and the code under test gets to handle it.
  std::signal(SIGXFSZ, SIG_IGN);
  return EFBIG;
}

TEST_F(ClassifyTest, AFailedWriteNamesItsCauseAndLeavesNothingBehind) {
  // 262,146 bytes, about four times what fits, so the write fails partway.
  const std::string large = "MZ" + std::string(256 * 1024, '\x01');
  // In the archive, the small readme fits before setup.exe runs out of room, so the clean-up has a
  // finished file to remove as well as a partial one.
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> packages{
      {"installer program", bytes_of(large)},
      {"zip archive", zip_of({{"readme.txt", "hi"}, {"setup.exe", large}})},
  };
  const fs::path full = temp.path() / "full";
  fs::create_directory(full);
  // The child reports through its exit code, since expectations that fail in there would not count
  // in this process. Both texts go to stderr, to explain a failure.
  for (const auto& [kind, package] : packages) {
    // In a child process, whose file system or limits the test may change.
    EXPECT_EXIT(
        {
          const std::string expected = support::os_error_text(fill_up_after_64_kib(full));
          auto classified = classify_update_payload(package, "Vantrelo Till", "0.2.0", full);
          const std::string outcome = classified ? "installed " + classified->path.string() : classified.error().message;
          const bool nothing_left = fs::is_empty(full);
          std::fprintf(stderr, "%s; expected %s; %s\n", outcome.c_str(), expected.c_str(),
                       nothing_left ? "nothing left" : "files left behind");
          std::exit(outcome == expected && nothing_left ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << kind;
  }
}

TEST_F(ClassifyTest, ZipEntriesThatLeadOutsideAreRefused) {
  // The install folder lies directly in `temp`, so one step up from it leads here.
  const fs::path outside = temp.path() / "escaped.exe";
  // Covers parent steps, also after a good entry or hidden behind a sub-folder, backslashes, an
  // absolute path, a drive letter, and files written through a link. In the link entries the
  // second field is the target and the last one marks the link. `sub/../../escaped.exe` goes down
  // one level and up two, which ends in `temp`.
  const std::vector<std::vector<Entry>> archives{
      {{"../escaped.exe", "MZ"}},
      {{"setup.exe", "MZ"}, {"sub/../../escaped.exe", "MZ"}},
      {{"..\\escaped.exe", "MZ"}},
      {{(temp.path() / "escaped.exe").string(), "MZ"}},
      {{"C:/escaped.exe", "MZ"}},
      {{"out", "..", 0777, true}, {"out/escaped.exe", "MZ"}},
      {{"abs", temp.path().string(), 0777, true}, {"abs/escaped.exe", "MZ"}},
  };
  for (const auto& entries : archives) {
    // The last entry of each archive is the one that leads out, so its name identifies the case.
    EXPECT_EQ(failure(zip_of(entries)), "invalid Zip archive: Invalid file path") << entries.back().name;
    EXPECT_FALSE(fs::exists(outside)) << entries.back().name;
  }
  for (const auto& path : folder_entries(temp.path())) {
    EXPECT_FALSE(fs::is_symlink(path)) << path;
  }
}

TEST_F(ClassifyTest, LinksThatStayInsideAreKept) {
  // The target lies within the install folder. The file in `real` does not count by itself, being
  // in a sub-folder, so the link is the installer that is found.
  auto classified = classify(zip_of({{"real/setup.exe", "MZ"}, {"setup.exe", "real/setup.exe", 0777, true}}));
  ASSERT_TRUE(classified) << classified.error().message;
  EXPECT_TRUE(fs::is_symlink(classified->path));
  // Reading goes through the link to the file in `real`.
  EXPECT_EQ(read_text_file(classified->path), "MZ");
}

TEST_F(ClassifyTest, DamagedArchives) {
  auto archive = zip_of({{"setup.exe", std::string(4096, 'x')}});
  auto damaged = archive;
  // A zip archive keeps its directory of entries at the end, so the first half alone has lost it.
  damaged.resize(damaged.size() / 2);
  EXPECT_TRUE(failure(damaged).starts_with("invalid Zip archive: ")) << failure(damaged);
  // The four leading bytes are enough to be treated as a zip archive, so the error is about the
  // archive and not about an unknown format.
  EXPECT_TRUE(failure(bytes_of("PK\x03\x04garbage")).starts_with("invalid Zip archive: "));
}

}  // namespace
}  // namespace till::updater
