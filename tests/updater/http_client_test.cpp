/*
 * Runs the HTTP client against a local HTTPS server and checks the text of each outcome. The
 * fixture registers its routes, starts the server and fills the options that the requests use;
 * `outcome` then turns a request into one string, whether it failed, broke off in the body or
 * succeeded. Other tests call `http_get` directly, for addresses outside the server's routes and
 * for the host name check. The last test needs no server and covers the helpers that shorten
 * addresses and name statuses.
 */
#include "support/http_client.h"

#include <gtest/gtest.h>

#include "tests/updater/test_peers.h"

namespace till::support {
namespace {
using namespace till::updater::testing;

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server.routes();
    routes.Get("/loop", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/loop"); });
    routes.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("ftp://127.0.0.1/file");
    });
    routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/body"); });
    routes.Get("/body", [](const httplib::Request& request, httplib::Response& response) {
      // Echoes a request header, so the body proves that the header was sent.
      response.set_content("hello " + request.get_header_value("X-Test"), "text/plain");
    });
    // Announces 1000 bytes, sends 10 and hangs up.
    routes.Get("/cut", [](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(1000, "application/octet-stream",
                                    [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                      sink.write("0123456789", 10);
                                      return false;
                                    });
    });
    server.start();
    options.user_agent = "test-agent/1";
    options.ca_file = TestPki::get().ca_file.string();
  }

  std::string outcome(const std::string& path) {
    // A failure can come in two places: no response at all, or a response whose body broke off.
    // The second has to be looked for before the status and body are used.
    auto response = http_get(server.url(path), {{"X-Test", "header"}}, options);
    if (!response) return response.error().text();
    if (response->body_error) return response->body_error->text();
    return std::to_string(response->status) + " " + std::string(response->body.begin(), response->body.end());
  }

  HttpsServer server;
  HttpOptions options;
};

TEST_F(HttpClientTest, FollowsRedirectsAndNamesFailuresWithTheAddress) {
  // The header given for /moved still arrives at /body after the redirect.
  EXPECT_EQ(outcome("/moved"), "200 hello header");
  EXPECT_EQ(outcome("/loop"), "error following redirect for url (" + server.url("/loop") + ")");
  // The message names the address that sent the redirect, not the ftp address it pointed to.
  EXPECT_EQ(outcome("/to-ftp"), "error following redirect for url (" + server.url("/to-ftp") + ")");
  EXPECT_EQ(outcome("/cut"), "request or response body error for url (" + server.url("/cut") + ")");
  // A scheme the client does not take is refused while the request is built, so no server is
  // needed.
  auto refused = http_get("gopher://127.0.0.1/x", {}, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "builder error for url (gopher://127.0.0.1/x)");
  const std::string long_address = "gopher://127.0.0.1/" + std::string(1 << 20, 'x');
  auto long_refused = http_get(long_address, {}, options);
  ASSERT_FALSE(long_refused);
  // Only the first 100 bytes of the address are quoted, followed by an ellipsis, so a megabyte of
  // address does not end up in the message.
  EXPECT_EQ(long_refused.error().text(), "builder error for url (" + long_address.substr(0, 100) + "…)");
}

TEST_F(HttpClientTest, HostNameChecksCanBeSwitchedOffApart) {
  // The certificate names 127.0.0.1 and localhost; the same address in IPv4-mapped form is
  // another host name to the certificate check.
  const std::string wrong_host = "https://[::ffff:127.0.0.1]:" + std::to_string(server.port()) + "/body";
  EXPECT_FALSE(http_get(wrong_host, {}, options));
  // The CA file stays set and no other check is switched off, so the name was the one thing that
  // stood in the way.
  options.accept_invalid_hostnames = true;
  auto accepted = http_get(wrong_host, {}, options);
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->status, 200);
}

TEST(HttpClient, AddressesLoseTheirCredentials) {
  // Just the `@` before the first slash of the path ends the credentials; those in the path and
  // the query belong to the address and stay.
  EXPECT_EQ(address_without_credentials("https://u:p@h.test:1/a@b?c@d"), "https://h.test:1/a@b?c@d");
  EXPECT_EQ(address_without_credentials("https://h.test/a@b"), "https://h.test/a@b");
  EXPECT_EQ(canonical_reason(404), "Not Found");
  EXPECT_EQ(canonical_reason(599), std::nullopt);
}

}  // namespace
}  // namespace till::support
