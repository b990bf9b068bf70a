/*
 * Checks how the release manifest and the updater settings are read, down to the exact error
 * texts. Manifest tests go through `outcome`, which parses the text and gives either the version
 * or the error, so one table can hold good and bad documents alike. The settings tests parse a
 * JSON object first and then, as a separate step, check that its endpoints use a permitted
 * protocol. Both readers ignore unknown fields, while known manifest fields are checked strictly.
 */
#include "updater/manifest.h"

#include <gtest/gtest.h>

#include "updater/settings.h"

namespace till::updater {
namespace {
using Json = nlohmann::json;

// The "ok" in front keeps a parsed version apart from an error text.
std::string outcome(const std::string& text) {
  auto release = parse_release(ManifestDocument::parse(text));
  return release ? "ok " + release->version.to_string() : release.error();
}

// `name` is read as another spelling of `version`, so giving both counts as a duplicate, and a
// leading `v` is dropped. An unknown field may even appear twice. A release names its download
// either under `platforms` or by `url` and `signature` at the top level, where one without the
// other is an error.
TEST(ParseRelease, ErrorTexts) {
  // A complete `platforms` field without the outer braces, to be pasted into the documents below,
  // so that each one differs just in the part under test.
  const std::string p = R"("platforms":{"windows-x86_64":{"url":"https://h/a","signature":"s"}})";
  // Pairs of a document and its outcome. Errors follow the order of the text: with
  // `"signature":7,"url":true` the 7 is reported, and a first `version` of the wrong type is
  // reported before the second one is seen as a duplicate. The array form needs six elements, with
  // the version first, the address fifth and the signature sixth. In `2026-12-01` the date takes
  // up offsets 0 to 9, so the missing `T` is reported at offset 10.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"version":"0.2.0",)" + p + "}", "ok 0.2.0"},
      {R"({"name":"v0.2.0",)" + p + "}", "ok 0.2.0"},
      {"{" + p + "}", "missing field `version`"},
      {R"({"version":"1.0.0","name":"1.0.0",)" + p + "}", "duplicate field `version`"},
      // A field named twice is refused, not read as its last value.
      {R"({"version":"1.0.0","version":"9.9.9",)" + p + "}", "duplicate field `version`"},
      {R"({"version":"0.2.0","notes":"a","notes":null,)" + p + "}", "duplicate field `notes`"},
      {R"({"version":"0.2.0","url":"https://h/a","signature":"s","url":"https://h/b"})", "duplicate field `url`"},
      {R"({"version":"0.2.0","url":"https://h/a","signature":"s","signature":"t"})", "duplicate field `signature`"},
      {R"({"version":"0.2.0",)" + p + "," + p + "}", "duplicate field `platforms`"},
      {R"({"version":"0.2.0","platforms":{"w":{"url":"https://h/a","signature":"s","signature":"t"}}})",
       "duplicate field `signature`"},
      {R"({"version":"0.2.0","platforms":{"w":{"url":"https://h/a","signature":"s"},"w":{"url":"https://h/b","signature":"t"}}})",
       "duplicate platform key `w`"},
      {R"({"version":"0.2.0","other":1,"other":2,)" + p + "}", "ok 0.2.0"},
      // The first problem in the document is the one reported.
      {R"({"version":1,"notes":5,)" + p + "}", "invalid type: integer `1`, expected a string"},
      {R"({"version":1,"version":"0.2.0",)" + p + "}", "invalid type: integer `1`, expected a string"},
      {R"({"signature":7,"url":true,"version":"0.2.0"})", "invalid type: integer `7`, expected a string"},
      {R"({"version":1,)" + p + "}", "invalid type: integer `1`, expected a string"},
      {R"({"version":null,)" + p + "}", "invalid type: null, expected a string"},
      {R"({"version":"0.2",)" + p + "}", "unexpected end of input while parsing patch version number"},
      {R"({"version":"v",)" + p + "}", "empty string, expected a semver version"},
      {R"({"version":"0.2.0","notes":["x"],)" + p + "}", "invalid type: sequence, expected a string"},
      {R"({"version":"0.2.0","pub_date":"2026-13-01T00:00:00Z",)" + p + "}",
       "invalid value for `pub_date`: the month component is out of range"},
      {R"({"version":"0.2.0","pub_date":"2026-12-01",)" + p + "}",
       "invalid value for `pub_date`: expected \"T\" at offset 10"},
      {R"({"version":"0.2.0","pub_date":"2026-12-01T10:00:00.123+01:00",)" + p + "}", "ok 0.2.0"},
      {R"({"version":"0.2.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"0.2.0","platforms":{"w":"x"}})", "invalid type: string \"x\", expected struct ReleaseManifestPlatform"},
      {R"({"version":"0.2.0","platforms":{"w":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"0.2.0","platforms":{"w":{"url":"https://h/a"}}})", "missing field `signature`"},
      {R"({"version":"0.2.0","platforms":{"w":{"url":"a.zip","signature":"s"}}})",
       "invalid value: string \"a.zip\", expected relative URL without a base"},
      {R"({"version":"0.2.0","platforms":{"w":{"url":true,"signature":"s"}}})",
       "invalid type: boolean `true`, expected a string representing an URL"},
      {R"({"version":"0.2.0","url":"https://h/a"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"(["0.2.0",null,null,null,"https://h/a","s"])", "ok 0.2.0"},
      {R"(["0.2.0",null,null])", "invalid length 3, expected struct InnerRemoteRelease with 6 elements"},
      {R"(["0.2.0",null,null,null,"https://h/a","s",7])", "invalid length 7, expected fewer elements in array"},
      {R"("0.2.0")", "invalid type: string \"0.2.0\", expected struct InnerRemoteRelease"},
      {"2.5", "invalid type: floating point `2.5`, expected struct InnerRemoteRelease"},
      {"null", "invalid type: null, expected struct InnerRemoteRelease"},
  };
  // The document is printed with a failure, since many cases share the same expected text.
  for (const auto& [text, expected] : cases) EXPECT_EQ(outcome(text), expected) << text;
}

TEST(ParseRelease, DeeplyNestedAndHugeValuesAreRefusedCalmly) {
  // 100,000 levels, deep enough to exhaust the stack of code that calls itself once per level,
  // whether in parsing or in freeing the value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(outcome(R"({"version":"0.2.0","notes":)" + deep + "}"), "invalid type: sequence, expected a string");
  // The outermost array has a single element, and the wrong length is what gets reported, not the
  // type of that element.
  EXPECT_EQ(outcome(deep), "invalid length 1, expected struct InnerRemoteRelease with 6 elements");
  // About a million bytes in a key that the reader does not know; it is skipped like a short one.
  // The empty `platforms` map is accepted at this stage too.
  const std::string huge_key(1 << 20, 'k');
  EXPECT_EQ(outcome(R"({"version":"0.2.0",")" + huge_key + R"(":1,"platforms":{}})"), "ok 0.2.0");
  // A huge value is quoted only in part, so it cannot make a huge title.
  const std::string huge_url = std::string(1 << 20, 'x');
  const std::string refused = outcome(R"({"version":"0.2.0","url":")" + huge_url + R"(","signature":"s"})");
  EXPECT_EQ(refused, "invalid value: string \"" + std::string(100, 'x') + "…\", expected relative URL without a base");
  // The cut does not split a character.
  EXPECT_EQ(outcome(R"({"version":"0.2.0","url":")" + std::string(99, 'x') + "é\"}"),
            "invalid value: string \"" + std::string(99, 'x') + "…\", expected relative URL without a base");
}

TEST(UpdaterSettings, BothSpellingsAndDefaults) {
  // Just the two fields that say where to look and which key to use; the checks below show that
  // everything left out falls back to the strict choice, with a passive install.
  auto defaults = parse_updater_settings(
      nlohmann::ordered_json{{"endpoints", {"https://www.example.test/downloads/latest.json"}}, {"pubkey", "k"}});
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(defaults->endpoints, (std::vector<std::string>{"https://www.example.test/downloads/latest.json"}));
  EXPECT_FALSE(defaults->dangerous_insecure_transport_protocol || defaults->dangerous_accept_invalid_certs ||
               defaults->dangerous_accept_invalid_hostnames);
  EXPECT_EQ(defaults->windows.install_mode, InstallMode::Passive);

  // One pass for each spelling, with every name in a pass written the same way.
  for (const bool kebab : {false, true}) {
    auto settings = parse_updater_settings(nlohmann::ordered_json{
        {"endpoints", {"http://127.0.0.1/m.json"}},
        {"pubkey", "k"},
        {kebab ? "dangerous-insecure-transport-protocol" : "dangerousInsecureTransportProtocol", true},
        {kebab ? "dangerous-accept-invalid-certs" : "dangerousAcceptInvalidCerts", true},
        {kebab ? "dangerous-accept-invalid-hostnames" : "dangerousAcceptInvalidHostnames", true},
        {"unknown", 1},
        {"windows", {{kebab ? "install-mode" : "installMode", "quiet"},
                     {kebab ? "installer-args" : "installerArgs", {"/D=C:\\T"}}}}});
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol && settings->dangerous_accept_invalid_certs &&
                settings->dangerous_accept_invalid_hostnames);
    EXPECT_EQ(settings->windows.install_mode, InstallMode::Quiet);
    EXPECT_EQ(settings->windows.installer_args, (std::vector<std::string>{"/D=C:\\T"}));
    // The endpoint is plain http and passes because the setting for insecure transport is on.
    EXPECT_TRUE(check_endpoint_security(*settings));
  }
}

TEST(UpdaterSettings, OnlyHttpsEndpointsUnlessAllowed) {
  const std::string refusal = "The configured updater endpoint must use a secure protocol like `https`.";
  // The bad endpoint stands second, after a good one, so the check has to look at the whole list.
  // The upper-case spelling must not slip past the comparison.
  for (const std::string endpoint : {"http://www.example.test/m.json", "ftp://www.example.test/m.json",
                                     "HTTP://www.example.test/m.json"}) {
    auto settings = parse_updater_settings(nlohmann::ordered_json{
        {"endpoints", {"https://www.example.test/ok.json", endpoint}}, {"pubkey", "k"}});
    // Parsing accepts these endpoints; the refusal comes from the separate check, so a caller has
    // to run both.
    ASSERT_TRUE(settings) << settings.error();
    auto checked = check_endpoint_security(*settings);
    ASSERT_FALSE(checked) << endpoint;
    EXPECT_EQ(checked.error(), refusal);
  }
  // The scheme is compared without regard to case in the other direction as well: `HTTPS` counts
  // as secure.
  auto upper = parse_updater_settings(nlohmann::ordered_json{{"endpoints", {"HTTPS://www.example.test/m.json"}}, {"pubkey", "k"}});
  ASSERT_TRUE(upper);
  EXPECT_TRUE(check_endpoint_security(*upper));
}

}  // namespace
}  // namespace till::updater
