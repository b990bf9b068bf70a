#include "support/base_folders.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "support/path_text.h"
#include "support/wide_text.h"

namespace till::support {
namespace {

std::string variable(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return narrow(std::wstring_view(value, length < 4096 ? length : 0));
}

std::string folder(BaseFolder which) {
  auto path = base_folder(which);
  return path ? utf8_of(*path) : "error: " + path.error();
}

// The system's known folders, which the user's environment names too. The test run's user is
// named in TILL_WINE_USER (the prefix's user), so every one of them holds that name.
TEST(BaseFolders, AreTheKnownFoldersOfTheUsersProfile) {
  const std::string user = variable(L"TILL_WINE_USER");
  ASSERT_FALSE(user.empty()) << "TILL_WINE_USER names the test prefix's user";
  const std::string profile = variable(L"USERPROFILE");
  EXPECT_TRUE(profile.ends_with("\\" + user)) << profile;
  EXPECT_EQ(folder(BaseFolder::Home), profile);
  EXPECT_EQ(folder(BaseFolder::Config), variable(L"APPDATA"));
  EXPECT_EQ(folder(BaseFolder::Data), variable(L"APPDATA"));
  EXPECT_EQ(folder(BaseFolder::Cache), variable(L"LOCALAPPDATA"));
  EXPECT_TRUE(folder(BaseFolder::Config).starts_with(profile + "\\")) << folder(BaseFolder::Config);
  EXPECT_TRUE(folder(BaseFolder::Cache).starts_with(profile + "\\")) << folder(BaseFolder::Cache);
  EXPECT_TRUE(folder(BaseFolder::Temp).starts_with(profile + "\\")) << folder(BaseFolder::Temp);
  EXPECT_FALSE(folder(BaseFolder::Temp).ends_with("\\")) << folder(BaseFolder::Temp);
}

}  // namespace
}  // namespace till::support
