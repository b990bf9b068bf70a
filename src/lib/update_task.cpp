/*
 * Checks for an update, installs one if it is offered, and reports each stage in the title of the
 * window "main". The path is straight: read the settings, build the updater, ask for an offer,
 * download and install. A failure at any stage shows its own title and ends the run. Stages are
 * passed as StatusTitle values, and a single function turns them into text.
 */
#include "src/lib/update_task.h"

#include <utility>

#include "updater/updater.h"

namespace till::app {
namespace {

constexpr std::string_view title_prefix = "Vantrelo Till — ";

// Joins several lambdas into one callable, so std::visit picks the one that fits the held type. A
// StatusTitle alternative that no lambda accepts fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string format_status_title(const StatusTitle& title) {
  using namespace status_title;
  // For example, Updating with current "1.2.0" and offered "1.3.0" gives "Vantrelo Till — updating
  // v1.2.0 → v1.3.0…".
  return std::string(title_prefix) +
         std::visit(Overloaded{
                        [](const CheckingForUpdates&) { return std::string("checking for updates…"); },
                        [](const UpdaterInitError& t) { return "updater init error: " + t.error; },
                        [](const UpToDate& t) { return "up to date (v" + t.version + ")"; },
                        [](const Updating& t) { return "updating v" + t.current + " → v" + t.offered + "…"; },
                        [](const UpdateCheckFailed& t) { return "update check failed: " + t.error; },
                        [](const InstallFailed& t) { return "install failed: " + t.error; },
                    },
                    title);
}

void set_status_title(const shell::AppHandle& app, const std::string& title) {
  // Looks the window up for each title, so once it is closed the titles are skipped and the update
  // carries on.
  if (auto window = app.get_window("main")) static_cast<void>(window->set_title(title));
}

void run_update_check(shell::AppHandle app) { run_update_check_trusting(std::move(app), std::nullopt); }

void run_update_check_trusting(shell::AppHandle app, std::optional<std::string> tls_ca_file) {
  using namespace status_title;
  // This reference points into the backend's state, which app, held by value, keeps alive until
  // the function returns.
  const auto& context = app.context();
  const std::string current = context.package.version.to_string();
  const auto show = [&app](const StatusTitle& title) { set_status_title(app, format_status_title(title)); };

  updater::UpdaterConfig config;
  const auto entry = context.settings.plugins.find("updater");
  // A missing "updater" entry is parsed as an empty object, which leaves it to the parser to
  // accept or refuse absent settings.
  auto settings = updater::parse_updater_settings(entry != context.settings.plugins.end()
                                                      ? entry->second
                                                      : capabilities::Json::object());
  if (!settings) return show(UpdaterInitError{settings.error()});
  config.settings = std::move(*settings);
  config.package_name = context.package.name;
  config.current_version = context.package.version;
  config.process_args = app.process_args();
  config.installer_kind = updater::built_installer_kind();
  // The callback keeps a handle of its own, so it does not depend on this function's local app.
  config.cleanup_before_exit = [app] { app.cleanup_before_exit(); };
  config.tls_ca_file = std::move(tls_ca_file);
  auto built = updater::build_updater(std::move(config));
  if (!built) return show(UpdaterInitError{built.error().message});

  auto checked = updater::check(*built);
  if (!checked) return show(UpdateCheckFailed{checked.error().message});
  // Two answers are nested here: the outer one tells whether the check worked, the inner one
  // whether there is an offer.
  if (!checked.value()) return show(UpToDate{current});
  const updater::OfferedUpdate& offer = *checked.value();
  // Shown before the download because a successful install does not come back here, which makes
  // this the last title in that case.
  show(Updating{current, offer.version});

  // Returns only when the download, the signature check or the install failed.
  const updater::UpdateError failure = updater::download_and_install(offer, {}, {});
  show(InstallFailed{failure.message});
}

}  // namespace till::app
