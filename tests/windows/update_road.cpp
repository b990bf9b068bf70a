// The whole update road as the Windows build runs it: build the updater, check the manifest,
// download the package, check its signature and install it. Its peers come from the driver
// (update_road_test.py): TILL_TEST_ENDPOINT (the manifest's address), TILL_TEST_PUBKEY (the
// public-key setting) and TILL_TEST_CA_FILE (the test authority that the TLS client trusts for
// this run). The program's own arguments are handed on to the installer.
//
// Prints "offered <version>" after the check; an installed update ends the program with 0 and
// nothing more. Any failure is printed ("check failed: ...", "install failed: ...") and ends it
// with 1; nothing offered ends it with 2.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "support/program_arguments.h"
#include "support/semver.h"
#include "support/wide_text.h"
#include "updater/updater.h"

namespace {

std::optional<std::string> environment(const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, 4096);
  if (length == 0 || length >= 4096) return std::nullopt;
  return till::support::narrow(std::wstring_view(value, length));
}

}  // namespace

int main(int argc, char** argv) {
  using namespace till::updater;
  const auto endpoint = environment(L"TILL_TEST_ENDPOINT");
  const auto pubkey = environment(L"TILL_TEST_PUBKEY");
  const auto ca_file = environment(L"TILL_TEST_CA_FILE");
  if (!endpoint || !pubkey || !ca_file) {
    std::fprintf(stderr, "TILL_TEST_ENDPOINT, TILL_TEST_PUBKEY and TILL_TEST_CA_FILE must be set\n");
    return 3;
  }

  UpdaterConfig config;
  config.settings.endpoints = {*endpoint};
  config.settings.pubkey = *pubkey;
  config.package_name = "Vantrelo Till";
  config.current_version = *till::semver::parse("0.1.32");
  config.process_args = till::support::program_arguments(argc, argv);
  config.installer_kind = built_installer_kind();
  config.tls_ca_file = *ca_file;
  config.cleanup_before_exit = [] { std::printf("cleaned up\n"); };

  auto updater = build_updater(std::move(config));
  if (!updater) {
    std::printf("build failed: %s\n", updater.error().message.c_str());
    return 1;
  }
  auto checked = check(*updater);
  if (!checked) {
    std::printf("check failed: %s\n", checked.error().message.c_str());
    return 1;
  }
  if (!checked.value()) {
    std::printf("nothing offered\n");
    return 2;
  }
  std::printf("offered %s\n", checked.value()->version.c_str());
  std::fflush(stdout);
  const UpdateError failure = download_and_install(*checked.value(), {}, {});
  std::printf("install failed: %s\n", failure.message.c_str());
  return 1;
}
