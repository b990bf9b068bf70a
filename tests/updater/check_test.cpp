// The update check against a real HTTPS server on loopback.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/updater/test_peers.h"
#include "updater/updater.h"

namespace till::updater {
namespace {
using namespace testing;
using Json = nlohmann::json;

Json platform_entry(const std::string& name) {
  return {{"url", "https://127.0.0.1:1/" + name + ".exe"}, {"signature", "sig-" + name}};
}

Json manifest(const std::string& version, Json platforms) {
  return {{"version", version}, {"notes", "n"}, {"pub_date", "2026-12-01T10:00:00Z"}, {"platforms", platforms}};
}

class CheckTest : public ::testing::Test {
 protected:
  // Serves `body` with `status` at `path`; the last request's headers are kept.
  void serve(const std::string& path, int status, const std::string& body, const char* type = "application/json") {
    server.routes().Get(path, [=, this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex);
        last_request = request.headers;
        last_target = request.target;
      }
      response.status = status;
      if (status != 204) response.set_content(body, type);
    });
  }

  Result<std::optional<OfferedUpdate>, UpdateError> run_check(std::vector<std::string> endpoints,
                                                              const std::string& version = "0.1.32") {
    if (!server.is_started()) server.start();
    UpdaterConfig config;
    config.settings.endpoints = std::move(endpoints);
    config.settings.pubkey = "key";
    config.package_name = "Vantrelo Till";
    config.current_version = *semver::parse(version);
    config.process_args = {"/opt/till/till", "--flag"};
    config.installer_kind = InstallerKind::Nsis;
    config.tls_ca_file = TestPki::get().ca_file.string();
    auto updater = build_updater(std::move(config));
    if (!updater) return Err{updater.error()};
    return check(*updater);
  }

  std::string failure(std::vector<std::string> endpoints) {
    auto checked = run_check(std::move(endpoints));
    if (checked) return checked.value() ? "offered" : "nothing offered";
    return checked.error().message;
  }

  struct Server : HttpsServer {
    bool is_started() const { return port() != 0; }
  } server;
  std::mutex mutex;
  httplib::Headers last_request;
  std::string last_target;
};

TEST_F(CheckTest, OffersANewerVersionWithTheFirstPlatformKeysPackage) {
  server.start();
  serve("/latest.json", 200,
        manifest("v0.2.0", {{"windows-x86_64-nsis", platform_entry("nsis")},
                            {"windows-x86_64", platform_entry("plain")},
                            {"linux-x86_64", platform_entry("linux")}})
            .dump());
  auto checked = run_check({server.url("/latest.json")});
  ASSERT_TRUE(checked) << checked.error().message;
  ASSERT_TRUE(checked.value());
  const OfferedUpdate& offer = **checked;
  EXPECT_EQ(offer.version, "0.2.0");
  EXPECT_EQ(offer.current_version, "0.1.32");
  EXPECT_EQ(offer.download_url, "https://127.0.0.1:1/nsis.exe");
  EXPECT_EQ(offer.signature, "sig-nsis");
  EXPECT_EQ(offer.notes, "n");
  EXPECT_EQ(offer.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(offer.process_args, (std::vector<std::string>{"/opt/till/till", "--flag"}));

  std::lock_guard lock(mutex);
  EXPECT_EQ(last_request.find("Accept")->second, "application/json");
  EXPECT_EQ(last_request.find("User-Agent")->second, "tillshell-updater/1.0.0");
}

TEST_F(CheckTest, OfferedVersionsAndPlatformKeys) {
  struct Case {
    std::string version;
    Json platforms;
    std::string expected;  // offered version, "nothing offered" or the error
    std::string url = "";
  };
  const std::vector<Case> cases{
      {"vv0.2.0", {{"windows-x86_64-nsis", platform_entry("nsis")}}, "0.2.0"},
      {"0.2.0+7", {{"windows-x86_64-nsis", platform_entry("nsis")}}, "0.2.0+7"},
      {"0.1.32+1", {{"windows-x86_64-nsis", platform_entry("nsis")}}, "0.1.32+1"},
      {"0.1.32", {{"windows-x86_64-nsis", platform_entry("nsis")}}, "nothing offered"},
      {"0.1.31", {{"windows-x86_64-nsis", platform_entry("nsis")}}, "nothing offered"},
      {"0.2.0-beta.1", {{"windows-x86_64-nsis", platform_entry("nsis")}}, "0.2.0-beta.1"},
      {"0.1.32-rc.1", {{"windows-x86_64-nsis", platform_entry("nsis")}}, "nothing offered"},
      {"0.3.0", {{"windows-x86_64", platform_entry("plain")}}, "0.3.0", "https://127.0.0.1:1/plain.exe"},
      // No package for this build fails even when the version is not newer.
      {"0.1.0", {{"linux-x86_64", platform_entry("linux")}},
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"v", {}, "empty string, expected a semver version"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string path = "/m" + std::to_string(i) + ".json";
    serve(path, 200, manifest(c.version, c.platforms).dump());
  }
  server.start();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    auto checked = run_check({server.url("/m" + std::to_string(i) + ".json")});
    std::string outcome = checked ? (checked.value() ? checked.value()->version : "nothing offered")
                                  : checked.error().message;
    EXPECT_EQ(outcome, c.expected) << c.version;
    if (!c.url.empty() && checked && checked.value()) {
      EXPECT_EQ(checked.value()->download_url, c.url);
    }
  }
}

TEST_F(CheckTest, FlatManifests) {
  serve("/flat.json", 200, Json{{"name", "0.2.0"}, {"url", "https://127.0.0.1:1/a.zip"}, {"signature", "s"}}.dump());
  serve("/no-signature.json", 200, Json{{"version", "0.2.0"}, {"url", "https://127.0.0.1:1/a.zip"}}.dump());
  serve("/neither.json", 200, Json{{"version", "0.2.0"}}.dump());
  serve("/array.json", 200, Json::array({"0.2.0", nullptr, nullptr, nullptr, "https://127.0.0.1:1/b.zip", "t"}).dump());
  server.start();
  auto flat = run_check({server.url("/flat.json")});
  ASSERT_TRUE(flat && flat.value());
  EXPECT_EQ(flat.value()->download_url, "https://127.0.0.1:1/a.zip");
  auto array = run_check({server.url("/array.json")});
  ASSERT_TRUE(array && array.value());
  EXPECT_EQ(array.value()->signature, "t");
  EXPECT_EQ(failure({server.url("/no-signature.json")}), "the `signature` field was not set on the updater response");
  EXPECT_EQ(failure({server.url("/neither.json")}), "the `url` field was not set on the updater response");
}

TEST_F(CheckTest, ServerAnswers) {
  serve("/204", 204, "");
  serve("/404", 404, "no");
  serve("/html", 200, "<!doctype html><p>hello</p>", "text/html");
  serve("/bad-manifest", 200, R"({"version": 5})");
  serve("/good", 200, manifest("0.2.0", {{"windows-x86_64", platform_entry("plain")}}).dump());
  server.start();
  // A port that was free a moment ago and has no listener: nothing answers there.
  const std::string unreachable = [] {
    HttpsServer gone;
    gone.start();
    return gone.url("/latest.json");
  }();

  struct Case {
    std::vector<std::string> endpoints;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{server.url("/204")}, "nothing offered"},
      {{server.url("/404")}, "Could not fetch a valid release JSON from the remote"},
      {{server.url("/html")}, "error decoding response body for url (" + server.url("/html") + ")"},
      {{server.url("/bad-manifest")}, "invalid type: integer `5`, expected a string"},
      {{unreachable}, "error sending request for url (" + unreachable + ")"},
      // The first endpoint's connection error is dropped when the second answers 204.
      {{unreachable, server.url("/204")}, "nothing offered"},
      // The last remembered error wins.
      {{server.url("/bad-manifest"), unreachable}, "error sending request for url (" + unreachable + ")"},
      {{unreachable, server.url("/bad-manifest")}, "invalid type: integer `5`, expected a string"},
      // A 404 remembers nothing: the earlier error stays.
      {{unreachable, server.url("/404")}, "error sending request for url (" + unreachable + ")"},
      // A valid manifest clears what was remembered.
      {{unreachable, server.url("/good")}, "offered"},
      // 204 and undecodable bodies stop the loop at once.
      {{server.url("/204"), server.url("/good")}, "nothing offered"},
      {{server.url("/html"), server.url("/good")}, "error decoding response body for url (" + server.url("/html") + ")"},
      {{server.url("/404"), server.url("/good")}, "offered"},
      // The address is checked when its turn comes, after the variables are replaced.
      {{server.url("/404"), "relative/path"}, "relative URL without a base"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& e : c.endpoints) label += e + " ";
    EXPECT_EQ(failure(c.endpoints), c.expected) << label;
  }
}

TEST_F(CheckTest, RequestCarriesVariablesAndCredentials) {
  serve("/updates/.*", 204, "");
  server.start();
  // Through the settings, as at start-up: the address is stored in its canonical form, in
  // which the path's braces are percent-encoded.
  auto settings = parse_updater_settings(
      {{"endpoints", {"https://till:s3cret@127.0.0.1:" + std::to_string(server.port()) +
                      "/updates/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}?v={{current_version}}"}},
       {"pubkey", "key"}});
  ASSERT_TRUE(settings) << settings.error();
  UpdaterConfig config;
  config.settings = *settings;
  config.current_version = *semver::parse("0.1.32+1");
  config.installer_kind = InstallerKind::Nsis;
  config.headers = {{"accept", "application/vnd.till+json"}};  // a configured Accept replaces ours
  config.tls_ca_file = TestPki::get().ca_file.string();
  auto updater = build_updater(std::move(config));
  ASSERT_TRUE(updater);
  auto checked = check(*updater);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_FALSE(checked.value());
  std::lock_guard lock(mutex);
  EXPECT_EQ(last_target, "/updates/windows/x86_64/nsis/0.1.32%2B1?v=0.1.32%2B1");
  EXPECT_EQ(last_request.find("Authorization")->second, "Basic " + base64_encode("till:s3cret"));
  EXPECT_EQ(last_request.count("Accept"), 1u);
  EXPECT_EQ(last_request.find("Accept")->second, "application/vnd.till+json");
}

TEST_F(CheckTest, ErrorAddressesLeaveThePasswordOut) {
  const std::string unreachable = [] {
    HttpsServer gone;
    gone.start();
    return std::to_string(gone.port());
  }();
  EXPECT_EQ(failure({"https://till:s3cret@127.0.0.1:" + unreachable + "/m.json"}),
            "error sending request for url (https://127.0.0.1:" + unreachable + "/m.json)");
}

TEST_F(CheckTest, UntrustedCertificateIsATransportError) {
  serve("/204", 204, "");
  server.start();
  UpdaterConfig config;
  config.settings.endpoints = {server.url("/204")};
  config.current_version = *semver::parse("0.1.32");
  auto updater = build_updater(std::move(config));  // the system's authorities only
  ASSERT_TRUE(updater);
  auto checked = check(*updater);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "error sending request for url (" + server.url("/204") + ")");

  updater->http.accept_invalid_certs = true;
  auto accepted = check(*updater);
  EXPECT_TRUE(accepted && !accepted.value());
}

TEST(BuildUpdater, NeedsAnEndpoint) {
  auto updater = build_updater(UpdaterConfig{});
  ASSERT_FALSE(updater);
  EXPECT_EQ(updater.error().message, "Updater does not have any endpoints set.");
}

TEST(BuildUpdater, ProgramPathAndPlatformKeys) {
  UpdaterConfig config;
  config.settings.endpoints = {"https://127.0.0.1/x"};
  config.installer_kind = built_installer_kind();
  auto updater = build_updater(config);
  ASSERT_TRUE(updater);
  EXPECT_EQ(updater->program_path, std::filesystem::canonical("/proc/self/exe"));
  EXPECT_EQ(updater->extract_path, updater->program_path.parent_path());
  EXPECT_EQ(updater->platform_keys(), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  updater->installer_kind.reset();
  EXPECT_EQ(updater->platform_keys(), (std::vector<std::string>{"windows-x86_64"}));
}

TEST(InstallerKindMarker, LastThreeCharactersDecide) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"__TILLSHELL_PACKAGED_AS_DEB", "deb"},     {"__TILLSHELL_PACKAGED_AS_RPM", "rpm"},
      {"__TILLSHELL_PACKAGED_AS_APP", "appimage"}, {"__TILLSHELL_PACKAGED_AS_MSI", "msi"},
      {"__TILLSHELL_PACKAGED_AS_NSS", "nsis"},    {"__TILLSHELL_PACKAGED_AS_XYZ", "unknown"},
      {"__TILLSHELL_PACKAGED_AS_NSSX", "unknown"}, {"__OTHERSHELL_PACKAGED_ASNSS", "unknown"},
  };
  for (const auto& [marker, name] : cases) EXPECT_EQ(installer_kind_name(installer_kind_from_marker(marker)), name);
}

TEST(PercentEncodeVersion, EncodesPlusControlsAndNonAscii) {
  EXPECT_EQ(percent_encode_version("0.1.32"), "0.1.32");
  EXPECT_EQ(percent_encode_version("1.0.0-rc.1+build.7"), "1.0.0-rc.1%2Bbuild.7");
  EXPECT_EQ(percent_encode_version(std::string("a\x01\x7f\xc3\xa9 /?", 8)), "a%01%7F%C3%A9 /?");
}

}  // namespace
}  // namespace till::updater
