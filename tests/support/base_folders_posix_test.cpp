/*
 * Checks which folders base_folder gives when HOME, the XDG variables and TMPDIR are set, relative
 * or missing. Each variable is changed through a ScopedVariable, so the test process gets its
 * environment back afterwards.
 */
#include "support/base_folders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace till::support {
namespace {

// Sets or removes an environment variable until the end of the scope.
class ScopedVariable {
 public:
  // A null value removes the variable. The old value is copied because setenv may invalidate the
  // pointer getenv returned.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not copied, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// Turns an error into text, so that a failed comparison shows its reason.
std::string folder(BaseFolder which) {
  auto path = base_folder(which);
  return path ? path->string() : "error: " + path.error();
}

TEST(BaseFolders, ComeFromHomeAndTheXdgVariables) {
  ScopedVariable home("HOME", "/home/José");
  ScopedVariable config("XDG_CONFIG_HOME", "/etc/till config");
  ScopedVariable data("XDG_DATA_HOME", "relative/data");  // only an absolute path counts
  // Without the variable the cache folder falls back to .cache under HOME.
  ScopedVariable cache("XDG_CACHE_HOME", nullptr);
  // The process id keeps simultaneous runs apart.
  const std::filesystem::path temp_folder = "/tmp/till-кэш-" + std::to_string(::getpid());
  std::filesystem::create_directory(temp_folder);
  ScopedVariable temp("TMPDIR", temp_folder.c_str());
  EXPECT_EQ(folder(BaseFolder::Home), "/home/José");
  EXPECT_EQ(folder(BaseFolder::Config), "/etc/till config");
  EXPECT_EQ(folder(BaseFolder::Data), "/home/José/.local/share");
  EXPECT_EQ(folder(BaseFolder::Cache), "/home/José/.cache");
  EXPECT_EQ(folder(BaseFolder::Temp), temp_folder.string());
  std::filesystem::remove(temp_folder);
}

}  // namespace
}  // namespace till::support
