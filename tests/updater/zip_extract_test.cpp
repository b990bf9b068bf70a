// The unpacker by Windows rules, on every platform: these tests run here and, in the Windows
// build, under Wine.
#include "updater/zip_extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/path_text.h"
#include "tests/updater/zip_maker.h"

namespace till::updater {
namespace {
namespace fs = std::filesystem;
using testing::ZipEntry;
using support::path_from_utf8;
using support::utf8_of;

std::vector<std::uint8_t> zip_of(const std::vector<ZipEntry>& entries) {
  const std::string bytes = testing::make_zip(entries);
  return {bytes.begin(), bytes.end()};
}

// Everything under `folder`, as paths relative to it with "/" between parts.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = utf8_of(entry.path().lexically_relative(folder));
    std::replace(name.begin(), name.end(), '\\', '/');
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Unpacking : public ::testing::Test {
 protected:
  Unpacking() {
    std::random_device random;
    root_ = fs::temp_directory_path() / path_from_utf8("till-unpack-Ω-" + std::to_string(random()));
    fs::create_directories(folder());
  }
  ~Unpacking() override { fs::remove_all(root_); }
  // The update folder; what lands beside it has left it.
  fs::path folder() const { return root_ / path_from_utf8("update folder"); }
  fs::path root_;
};

TEST_F(Unpacking, EveryEntryThatWindowsWouldReadAsLeavingTheFolderOrAsADeviceIsRefused) {
  const std::vector<std::string> refused = {
      // leaving the folder
      "../escaped.exe", "sub/../../escaped.exe", "..\\escaped.exe", "/escaped.exe", "\\escaped.exe",
      "\\\\server\\share\\escaped.exe", "\\\\?\\C:\\escaped.exe", "//server/share/escaped.exe",
      // a drive in any part
      "C:/escaped.exe", "C:escaped.exe", "sub/D:escaped.exe", "sub/Z:/escaped.exe", "sub\\c:\\escaped.exe",
      // streams
      "setup.exe:hidden", "setup.exe::$DATA", "sub:stream/setup.exe",
      // trailing dots and blanks, which Windows drops from a name
      "setup.exe.", "setup.exe ", "sub./setup.exe", "sub /setup.exe", ".../setup.exe",
      // devices, in any letter case, with or without an extension, in any folder
      "CON", "con.txt", "sub/NUL", "Nul.exe", "aux", "PRN.log", "COM1", "com9.txt", "LPT1", "lpt3.exe",
      "COM0", "COM\u00B9", "lpt\u00B2.txt", "CONIN$", "conout$.txt", "NUL .txt", "sub/AUX/setup.exe",
  };
  for (const std::string& name : refused) {
    const auto unpacked = extract_archive(zip_of({{"readme.txt", "hi"}, {name, "MZ"}}), folder());
    EXPECT_EQ(unpacked ? "unpacked" : unpacked.error().message, "invalid Zip archive: Invalid file path") << name;
    EXPECT_EQ(listing(root_), (std::vector<std::string>{"update folder", "update folder/readme.txt"})) << name;
    fs::remove(folder() / "readme.txt");
  }
}

TEST_F(Unpacking, NamesThatOnlyLookLikeThoseAreUnpackedWhereTheySay) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"console.txt", "console.txt"},   {"COM10", "COM10"},          {"LPT", "LPT"},
      {"nul_device.txt", "nul_device.txt"}, {"a..b.exe", "a..b.exe"}, {".profile", ".profile"},
      {"./sub//inner\\setup.exe", "sub/inner/setup.exe"},           {"Kassé Жанна 王 🧾.exe", "Kassé Жанна 王 🧾.exe"},
  };
  std::vector<ZipEntry> entries;
  std::vector<std::string> expected = {"sub", "sub/inner"};
  for (const auto& [name, path] : accepted) {
    entries.push_back({name, name});
    expected.push_back(path);
  }
  ASSERT_TRUE(extract_archive(zip_of(entries), folder()));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(folder()), expected);
  std::ifstream in(folder() / path_from_utf8("Kassé Жанна 王 🧾.exe"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Kassé Жанна 王 🧾.exe");
}

}  // namespace
}  // namespace till::updater
