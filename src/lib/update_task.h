// The start-up update check: its status titles in window `main`, and the task that checks,
// downloads, verifies and installs.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/shell.h"

namespace till::app {

// The titles of window `main` that tell the state of the update check.
namespace status_title {
struct CheckingForUpdates {};
struct UpdaterInitError {
  std::string error;
};
struct UpToDate {
  std::string version;
};
struct Updating {
  std::string current;
  std::string offered;
};
struct UpdateCheckFailed {
  std::string error;
};
struct InstallFailed {
  std::string error;
};
}  // namespace status_title

using StatusTitle = std::variant<status_title::CheckingForUpdates, status_title::UpdaterInitError,
                                 status_title::UpToDate, status_title::Updating, status_title::UpdateCheckFailed,
                                 status_title::InstallFailed>;

// "Vantrelo Till — up to date (v0.1.32)" and the like.
std::string format_status_title(const StatusTitle& title);

// Sets the title of window `main`, looked up anew; nothing happens when it is gone, and a
// failed title change is dropped.
void set_status_title(const shell::AppHandle& app, const std::string& title);

// The single update check of a run: builds the updater from the configuration, checks, and
// when a newer version is offered downloads, verifies and installs it, which ends the process.
// Every outcome shows only as a title of `main`.
void run_update_check(shell::AppHandle app);

// The same, trusting only the given certificate authority file; for tests.
void run_update_check_trusting(shell::AppHandle app, std::optional<std::string> tls_ca_file);

}  // namespace till::app
