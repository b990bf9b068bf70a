/*
 * Checks os_error_text on Windows for system codes, for a code without a message and for
 * std::error_code, where the category decides which table of messages a number belongs to.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>

#include "support/os_error.h"

namespace {

using till::support::os_error_text;

// The message texts are the system's own: Windows and Wine word some of them differently.
TEST(OsError, GivesTheSystemMessageAndTheCode) {
  EXPECT_TRUE(os_error_text(ERROR_FILE_NOT_FOUND) == "The system cannot find the file specified. (os error 2)" ||
              os_error_text(ERROR_FILE_NOT_FOUND) == "File not found. (os error 2)")
      << os_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(os_error_text(ERROR_ACCESS_DENIED) == "Access is denied. (os error 5)" ||
              os_error_text(ERROR_ACCESS_DENIED) == "Access denied. (os error 5)")
      << os_error_text(ERROR_ACCESS_DENIED);
}

TEST(OsError, AnUnknownCodeSaysWhyItHasNoText) {
  // When no message is found, the text holds the failure of the lookup itself, and the original
  // code still ends it.
  EXPECT_EQ(os_error_text(99999), "OS Error 99999 (FormatMessageW() returned error 317) (os error 99999)");
}

TEST(OsError, StandardLibraryCodesKeepTheirNumber) {
  EXPECT_EQ(os_error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())),
            os_error_text(ERROR_FILE_NOT_FOUND));
  // This code is of the generic category, so it keeps the errno number 13 instead of the 5 of
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

}  // namespace
