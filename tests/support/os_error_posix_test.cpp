/*
 * Checks that os_error_text gives the system's message followed by the number, for plain errno
 * values and for std::error_code.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "support/os_error.h"

namespace {

using till::support::os_error_text;

TEST(OsError, GivesTheSystemMessageAndTheCode) {
  // The expected texts and numbers are those of glibc on Linux; EAGAIN, for one, has another
  // number on some other systems.
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EAGAIN), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(OsError, StandardLibraryCodesKeepTheirNumber) {
  EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

}  // namespace
