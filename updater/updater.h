// The updater component: built from its settings, it checks the vendor's manifest and
// downloads, verifies and installs an offered update.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_client.h"
#include "support/installer_kind.h"
#include "support/result.h"
#include "support/semver.h"
#include "updater/settings.h"
#include "updater/update_error.h"

namespace till::updater {

using support::InstallerKind;
using support::built_installer_kind;
using support::installer_kind_from_marker;
using support::installer_kind_name;

// What the updater is built from besides its settings.
struct UpdaterConfig {
  UpdaterSettings settings;
  std::string package_name;
  semver::Version current_version;
  std::vector<std::string> process_args;  // the program path first
  std::function<void()> cleanup_before_exit;
  std::optional<InstallerKind> installer_kind;
  support::HttpHeaders headers;  // sent with both requests
  // Trust only this certificate authority instead of the system's; for tests.
  std::optional<std::string> tls_ca_file;
};

struct Updater {
  UpdaterSettings settings;
  std::string package_name;
  semver::Version current_version;
  std::string target = "windows";
  std::string arch = "x86_64";
  std::optional<InstallerKind> installer_kind;
  std::filesystem::path program_path;
  std::filesystem::path extract_path;  // the folder that holds the program
  std::vector<std::string> process_args;
  support::HttpHeaders headers;
  support::HttpOptions http;
  std::function<void()> cleanup_before_exit;

  // The "platforms" keys looked up for this build, most specific first.
  std::vector<std::string> platform_keys() const;
};

Result<Updater, UpdateError> build_updater(UpdaterConfig config);

// A newer version that the manifest offers; the download and install work from it alone.
struct OfferedUpdate {
  std::string version;  // the offered version, written as a semantic version
  std::string current_version;
  std::string package_name;
  std::string download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json raw_json;  // the manifest as received
  support::HttpHeaders headers;
  support::HttpOptions http;
  std::string pubkey;
  WindowsSettings windows;
  std::vector<std::string> process_args;
  std::function<void()> cleanup_before_exit;
};

// The current version written for an address: control characters, "+", DEL and every byte
// outside ASCII become "%XX".
std::string percent_encode_version(std::string_view version);

// Asks the endpoints in order; nothing when the server has nothing newer for this build.
Result<std::optional<OfferedUpdate>, UpdateError> check(const Updater& updater);

// Downloads the whole package and verifies its signature.
Result<std::vector<std::uint8_t>, UpdateError> download_and_verify(const OfferedUpdate& update,
                                                                    const support::ChunkAction& on_chunk,
                                                                    const std::function<void()>& on_complete);

// Download, signature check and install; on success the process ends with exit code 0. Only
// a package whose signature has been verified is ever written to disk or started.
UpdateError download_and_install(const OfferedUpdate& update, const support::ChunkAction& on_chunk,
                                 const std::function<void()>& on_complete);

}  // namespace till::updater
