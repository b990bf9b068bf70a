// Zip archives made in memory for the tests, with exactly the entry names given.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace till::updater::testing {

struct ZipEntry {
  std::string name;
  std::string content;  // for a link: its target
  unsigned mode = 0644;
  bool link = false;
};

std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace till::updater::testing
