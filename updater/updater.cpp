/*
 * Takes an update from configuration to a started installer. build_updater turns the config into
 * an Updater; check asks its endpoints one after another and measures the first readable release
 * against the running version. The OfferedUpdate that results carries its own copies of headers,
 * key and settings, so the Updater isn't needed for the later steps. download_and_install then
 * fetches the package into memory, verifies its signature and passes those same bytes on to be
 * installed. Failures travel back as UpdateError values.
 */
#include "updater/updater.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "build_settings.h"
#include "support/ascii_case.h"
#include "support/base_folders.h"
#include "support/url.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/platform.h"
#include "updater/signature.h"

namespace till::updater {
namespace {

// The User-Agent product token of both requests.
constexpr std::string_view user_agent = "tillshell-updater/1.0.0";

// Header names are compared without regard to case, as HTTP requires, so a configured "accept"
// counts as "Accept".
bool has_header(const support::HttpHeaders& headers, std::string_view name) {
  return std::ranges::any_of(headers, [name](const auto& header) {
    return support::equal_ignoring_ascii_case(header.first, name);
  });
}

// Works on its own copy of the headers and lets a configured Accept win; the given value is only a
// default.
support::HttpHeaders with_accept(support::HttpHeaders headers, std::string_view accept) {
  if (!has_header(headers, "Accept")) headers.emplace_back("Accept", std::string(accept));
  return headers;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not expanded again and the loop ends. `from` must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// With a known installer kind the list has two keys, the one ending in the kind and then the plain
// "windows-x86_64"; without one, only the plain key.
std::vector<std::string> Updater::platform_keys() const {
  std::vector<std::string> keys;
  if (installer_kind) keys.push_back(target + "-" + arch + "-" + std::string(installer_kind_name(installer_kind)));
  keys.push_back(target + "-" + arch);
  return keys;
}

Result<Updater, UpdateError> build_updater(UpdaterConfig config) {
  if (config.settings.endpoints.empty()) return Err{UpdateError("Updater does not have any endpoints set.")};
  auto program = platform::current_program_path();
  if (!program) return Err{UpdateError(program.error())};
  if (!program->has_parent_path()) return Err{UpdateError("Failed to determine updater package extract path.")};

  Updater updater;
  // The folder has to be taken before the next line moves the path out of `program`.
  updater.extract_path = program->parent_path();
  updater.program_path = std::move(*program);
  updater.package_name = std::move(config.package_name);
  updater.current_version = std::move(config.current_version);
  updater.installer_kind = config.installer_kind;
  updater.process_args = std::move(config.process_args);
  updater.headers = std::move(config.headers);
  updater.cleanup_before_exit = std::move(config.cleanup_before_exit);
  updater.http.user_agent = std::string(user_agent);
  updater.http.accept_invalid_certs = config.settings.dangerous_accept_invalid_certs;
  updater.http.accept_invalid_hostnames = config.settings.dangerous_accept_invalid_hostnames;
  updater.http.ca_file = std::move(config.tls_ca_file);
  // Moved last, because the certificate and hostname switches above are still read from
  // config.settings.
  updater.settings = std::move(config.settings);
  return updater;
}

std::string percent_encode_version(std::string_view version) {
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == '+' || c >= 0x7F) {
      // Room for "%", two hex digits and the closing NUL: "+" is 0x2B, so "1.2.3+5" comes out as
      // "1.2.3%2B5".
      std::array<char, 4> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "%%%02X", c);
      out += escaped.data();
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Result<std::optional<OfferedUpdate>, UpdateError> check(const Updater& updater) {
  const std::string current = updater.current_version.to_string();
  const std::string encoded = percent_encode_version(current);
  const std::string kind = std::string(installer_kind_name(updater.installer_kind));
  // Each placeholder is listed twice, since an address that has been through URL encoding holds
  // its braces as %7B and %7D. The views point into `updater` and the local strings, which outlive
  // the loop. "{{target}}/{{arch}}" becomes "windows/x86_64" with the default fields.
  const std::array<std::pair<std::string_view, std::string_view>, 8> variables{{
      {"%7B%7Bcurrent_version%7D%7D", encoded},
      {"%7B%7Btarget%7D%7D", updater.target},
      {"%7B%7Barch%7D%7D", updater.arch},
      {"%7B%7Bbundle_type%7D%7D", kind},
      {"{{current_version}}", encoded},
      {"{{target}}", updater.target},
      {"{{arch}}", updater.arch},
      {"{{bundle_type}}", kind},
  }};
  const auto headers = with_accept(updater.headers, "application/json");

  // Holds the latest failure that still let the next endpoint be tried. It is reported only when
  // no endpoint yields a release, and a later failure replaces an earlier one.
  std::optional<UpdateError> remembered;
  std::optional<RemoteRelease> release;
  nlohmann::json raw_json;
  for (const auto& endpoint : updater.settings.endpoints) {
    std::string address = endpoint;
    for (const auto& [from, to] : variables) replace_all(address, from, to);
    auto url = support::parse_url(address);
    // An address that doesn't parse ends the whole check, even if further endpoints are
    // configured.
    if (!url) return Err{UpdateError(url.error())};

    auto response = support::http_get(url->href, headers, updater.http);
    if (!response) {
      // A Builder error also ends the check at once; other request errors are remembered and the
      // next endpoint gets its turn.
      if (response.error().kind == support::HttpError::Kind::Builder) return Err{UpdateError(response.error().text())};
      remembered = UpdateError(response.error().text());
      continue;
    }
    const long status = response->status;
    // A status outside 200 to 299 moves on without touching `remembered`: a connection error
    // followed by a 404 reports the connection error, while 404s alone lead to the general text
    // below.
    if (status < 200 || status > 299) continue;
    // 204 No Content is the server's answer that there is no update, so later endpoints aren't
    // asked.
    if (status == 204) return std::optional<OfferedUpdate>();

    const support::HttpError decode_error{support::HttpError::Kind::Decode,
                                          support::address_without_credentials(url->href)};
    // A body that broke off or isn't JSON stops the search, unlike well-formed JSON that
    // parse_release rejects, which lets the next endpoint try.
    if (response->body_error) return Err{UpdateError(decode_error.text())};
    // The last argument turns exceptions off; bad input then gives a discarded value, tested on
    // the next line.
    auto json = ManifestDocument::parse(response->body.begin(), response->body.end(), nullptr, false);
    if (json.is_discarded()) return Err{UpdateError(decode_error.text())};
    auto parsed = parse_release(json);
    if (!parsed) {
      remembered = UpdateError(std::move(parsed.error()));
      continue;
    }
    release = std::move(*parsed);
    raw_json = nlohmann::json(json);
    remembered.reset();
    break;
  }
  if (!release) {
    if (remembered) return Err{std::move(*remembered)};
    return Err{UpdateError("Could not fetch a valid release JSON from the remote")};
  }

  // A manifest without a package for this build is an error whether or not it is newer.
  auto package = choose_package(*release, updater.platform_keys());
  if (!package) return Err{UpdateError(std::move(package.error()))};
  // An equal or older release is no offer: with 1.2.0 running, a manifest for 1.2.0 or 1.1.0 gives
  // an empty result, not an error.
  if (semver::compare_with_build(release->version, updater.current_version) <= 0) {
    return std::optional<OfferedUpdate>();
  }

  OfferedUpdate offer;
  offer.version = release->version.to_string();
  offer.current_version = current;
  offer.package_name = updater.package_name;
  offer.download_url = std::move(package->url);
  offer.signature = std::move(package->signature);
  offer.notes = std::move(release->notes);
  offer.pub_date = std::move(release->pub_date);
  offer.raw_json = std::move(raw_json);
  // The configured headers are copied, not the local `headers`, whose JSON Accept would keep
  // with_accept from asking for application/octet-stream in the download.
  offer.headers = updater.headers;
  offer.http = updater.http;
  offer.pubkey = updater.settings.pubkey;
  offer.windows = updater.settings.windows;
  offer.process_args = updater.process_args;
  offer.cleanup_before_exit = updater.cleanup_before_exit;
  return std::optional<OfferedUpdate>(std::move(offer));
}

Result<std::vector<std::uint8_t>, UpdateError> download_and_verify(const OfferedUpdate& update,
                                                                    const support::ChunkAction& on_chunk,
                                                                    const std::function<void()>& on_complete) {
  auto response = support::http_get(update.download_url, with_accept(update.headers, "application/octet-stream"),
                                    update.http, on_chunk);
  if (!response) return Err{UpdateError(response.error().text())};
  const long status = response->status;
  if (status < 200 || status > 299) {
    // A 404 reads "`Download request failed with status: 404 Not Found`", backticks included; a
    // status without a known reason gets the fallback words.
    const auto reason = support::canonical_reason(status);
    return Err{UpdateError("`Download request failed with status: " + std::to_string(status) + " " +
                           std::string(reason.value_or("<unknown status code>")) + "`")};
  }
  if (response->body_error) return Err{UpdateError(response->body_error->text())};
  // Reports the end of the transfer, not acceptance: the signature check comes next and can still
  // fail. An empty callback is skipped, since calling one would throw.
  if (on_complete) on_complete();

  if (auto verified = verify_update_signature(response->body, update.signature, update.pubkey); !verified) {
    return Err{std::move(verified.error())};
  }
  // The body is a member reached through `response`, so without the explicit move the whole
  // package would be copied.
  return std::move(response->body);
}

namespace {

// Writes out or unpacks the package and starts its installer. Reached only with bytes whose
// signature download_and_verify has checked, so it is not offered outside this file.
UpdateError install(const OfferedUpdate& update, const std::vector<std::uint8_t>& package) {
  const auto temp_root = support::base_folder(support::BaseFolder::Temp);
  if (!temp_root) return UpdateError(temp_root.error());
  // Receives the very bytes that were verified, straight from memory, with no file in between that
  // could differ from them.
  auto installer = classify_update_payload(package, update.package_name, update.version, *temp_root);
  if (!installer) return std::move(installer.error());
  launch_installer(*installer, update.windows, update.process_args, update.cleanup_before_exit);
}

}  // namespace

// The return type has no success value, so a caller that gets a result back is holding the reason
// the update failed.
UpdateError download_and_install(const OfferedUpdate& update, const support::ChunkAction& on_chunk,
                                 const std::function<void()>& on_complete) {
  auto package = download_and_verify(update, on_chunk, on_complete);
  if (!package) return std::move(package.error());
  return install(update, *package);
}

}  // namespace till::updater
