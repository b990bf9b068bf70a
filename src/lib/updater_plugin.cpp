#include "src/lib/updater_plugin.h"

#include "updater/settings.h"

namespace till::app {

std::string UpdaterPlugin::name() const { return "updater"; }

Status<> UpdaterPlugin::setup(shell::AppHandle, const capabilities::Json& settings) {
  auto parsed = updater::parse_updater_settings(settings);
  if (!parsed) return err(std::move(parsed.error()));
  return updater::check_endpoint_security(*parsed);
}

bool UpdaterPlugin::handle(const std::string&, shell::CommandCall&) {
  // The page never reaches the updater: the only update check is the start-up task.
  return false;
}

}  // namespace till::app
