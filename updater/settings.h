// The updater's settings, read from its entry in the plugin settings.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace till::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // each an absolute URL, written in its canonical form
  std::string pubkey;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  WindowsSettings windows;
};

// Reads the settings object; unknown keys are ignored. The "dangerous" keys are also accepted
// in kebab case, and the Windows keys as "install-mode" and "installer-args".
Result<UpdaterSettings> parse_updater_settings(const nlohmann::ordered_json& value);

// Refuses every endpoint whose scheme is not "https" unless insecure transport is allowed.
Status<> check_endpoint_security(const UpdaterSettings& settings);

}  // namespace till::updater
