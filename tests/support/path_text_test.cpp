/*
 * Checks that names in several scripts survive the way from UTF-8 text to a path and back, first
 * in memory and then through real files. Both tests share one table of names.
 */
#include "support/path_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace till::support {
namespace {
namespace fs = std::filesystem;

struct Row {
  std::string text;      // UTF-8, as the page or an archive gives it
  std::u16string wide;   // the same text as UTF-16, which every system's paths can be made from
};

const std::vector<Row> rows = {
    {"plain.txt", u"plain.txt"},
    {"José Ñandú", u"José Ñandú"},
    {"Жанна Кассa", u"Жанна Кассa"},
    {"王 收银台", u"王 收银台"},
    {"bon 🧾 €.txt", u"bon 🧾 €.txt"},
};

TEST(PathText, TextAndPathConvertBothWaysInEveryScript) {
  for (const Row& row : rows) {
    EXPECT_EQ(path_from_utf8(row.text), fs::path(row.wide)) << row.text;
    EXPECT_EQ(utf8_of(fs::path(row.wide)), row.text) << row.text;
    // "Kasse" and the separator take 6 bytes, so the rest after them must be the row's text
    // unchanged.
    EXPECT_EQ(utf8_of(path_from_utf8("Kasse") / path_from_utf8(row.text)).substr(6), row.text);
  }
}

TEST(PathText, FilesMadeUnderTheseNamesAreListedUnderTheSameText) {
  const fs::path folder = fs::temp_directory_path() / path_from_utf8("till-path-text-Ωмир");
  // Clears what an interrupted run may have left, since create_directory returns false for a
  // folder that already exists.
  fs::remove_all(folder);
  ASSERT_TRUE(fs::create_directory(folder));
  // Each file holds its own name, so the listing can be checked against the content as well.
  for (const Row& row : rows) std::ofstream(folder / path_from_utf8(row.text)) << row.text;
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = utf8_of(entry.path().filename());
    std::ifstream in(entry.path());
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, name);
    listed.push_back(name);
  }
  fs::remove_all(folder);
  // A directory is listed in no particular order, so both lists are sorted before they are
  // compared.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> expected;
  for (const Row& row : rows) expected.push_back(row.text);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace till::support
