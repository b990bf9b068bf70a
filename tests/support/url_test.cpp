#include "support/url.h"

#include <gtest/gtest.h>

#include <string>

using till::support::parse_url;

namespace {

struct Parsed {
  const char* input;
  const char* href;
  const char* protocol;
  const char* username;
  const char* password;
  const char* hostname;
  const char* port;
  const char* pathname;
  const char* search;
  const char* hash;
};

TEST(Url, SplitsAndCanonicalisesComponents) {
  const Parsed cases[] = {
      {"https://www.vantrelo.io/checkout", "https://www.vantrelo.io/checkout", "https", "", "", "www.vantrelo.io",
       "", "/checkout", "", ""},
      {"HTTPS://WWW.Vantrelo.IO:443", "https://www.vantrelo.io/", "https", "", "", "www.vantrelo.io", "", "/", "",
       ""},
      {"https://www.vantrelo.io:8443/a?b=1#c", "https://www.vantrelo.io:8443/a?b=1#c", "https", "", "",
       "www.vantrelo.io", "8443", "/a", "b=1", "c"},
      {"https://u:p@www.vantrelo.io/", "https://u:p@www.vantrelo.io/", "https", "u", "p", "www.vantrelo.io", "",
       "/", "", ""},
      {"http://x.io:080/", "http://x.io/", "http", "", "", "x.io", "", "/", "", ""},
      {"https://x.io/a b/\"q\"?x y'#f `g", "https://x.io/a%20b/%22q%22?x%20y%27#f%20%60g", "https", "", "", "x.io",
       "", "/a%20b/%22q%22", "x%20y%27", "f%20%60g"},
      {"https://x.io/a/./b/../c/%2e%2E/d", "https://x.io/a/d", "https", "", "", "x.io", "", "/a/d", "", ""},
      {"https:\\\\x.io\\a\\b", "https://x.io/a/b", "https", "", "", "x.io", "", "/a/b", "", ""},
      {"  https://x.io/\tcaf\xC3\xA9\n ", "https://x.io/caf%C3%A9", "https", "", "", "x.io", "", "/caf%C3%A9", "",
       ""},
      {"http://0x7f.1/", "http://127.0.0.1/", "http", "", "", "127.0.0.1", "", "/", "", ""},
      {"http://[0:0::1]:8080/", "http://[::1]:8080/", "http", "", "", "[::1]", "8080", "/", "", ""},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "http", "", "", "[::ffff:c0a8:1]", "", "/", "",
       ""},
      {"https:///x.io/p", "https://x.io/p", "https", "", "", "x.io", "", "/p", "", ""},
      {"https://x.io?", "https://x.io/?", "https", "", "", "x.io", "", "/", "", ""},
      {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "mailto", "", "", "", "", "Someone@Example.com",
       "", ""},
      {"foo://Host:99/p", "foo://Host:99/p", "foo", "", "", "Host", "99", "/p", "", ""},
      {"file:///C:/x", "file:///C:/x", "file", "", "", "", "", "/C:/x", "", ""},
      // A file URL always has a (maybe empty) host; a leading drive letter stays through "..".
      {"file:/x/../x/../y", "file:///y", "file", "", "", "", "", "/y", "", ""},
      {"file://k:/a", "file:///k:/a", "file", "", "", "", "", "/k:/a", "", ""},
      {"file:c|\\..\\..?q", "file:///c:/?q", "file", "", "", "", "", "/c:/", "q", ""},
      {"file://Host/c|/x", "file://host/c:/x", "file", "", "", "host", "", "/c:/x", "", ""},
      // International host names in their ASCII form.
      {"https://Caf\xC3\xA9.example/", "https://xn--caf-dma.example/", "https", "", "", "xn--caf-dma.example", "",
       "/", "", ""},
      {"https://%C3%A9.example/", "https://xn--9ca.example/", "https", "", "", "xn--9ca.example", "", "/", "", ""},
      {"https://XN--CAF-DMA.example/", "https://xn--caf-dma.example/", "https", "", "", "xn--caf-dma.example", "",
       "/", "", ""},
      {"tillapp://localhost/index.html", "tillapp://localhost/index.html", "tillapp", "", "", "localhost", "",
       "/index.html", "", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_url(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
    EXPECT_EQ(r->href, c.href) << c.input;
    EXPECT_EQ(r->protocol, c.protocol) << c.input;
    EXPECT_EQ(r->username, c.username) << c.input;
    EXPECT_EQ(r->password, c.password) << c.input;
    EXPECT_EQ(r->hostname, c.hostname) << c.input;
    EXPECT_EQ(r->port, c.port) << c.input;
    EXPECT_EQ(r->pathname, c.pathname) << c.input;
    EXPECT_EQ(r->search, c.search) << c.input;
    EXPECT_EQ(r->hash, c.hash) << c.input;
  }
}

TEST(Url, RejectsMalformedAddresses) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "relative URL without a base"},
      {"/checkout", "relative URL without a base"},
      {"www.vantrelo.io", "relative URL without a base"},
      {"1http://x", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://x.io:99999/", "invalid port number"},
      {"https://x.io:12a/", "invalid port number"},
      {"https://x y.io/", "invalid domain character"},
      {"https://x%25y.io/", "invalid domain character"},
      {"https://x.io<", "invalid domain character"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://[::1::2]/", "invalid IPv6 address"},
      {"https://xn--zz.example/", "invalid international domain name: string contains invalid punycode data"},
      // A port or credentials need a host, whatever the scheme.
      {"x://a@:/", "empty host"},
      {"s://:5", "empty host"},
      {"x://:/", "empty host"},
      {"x://a@/", "empty host"},
  };
  for (const auto& [input, error] : cases) {
    auto r = parse_url(input);
    ASSERT_FALSE(r.ok()) << input << " parsed as " << r->href;
    EXPECT_EQ(r.error(), error) << input;
  }
}

}  // namespace
