/*
 * Checks that link_for_command_line percent-encodes blanks, double quotes, control characters and
 * non-ASCII bytes, and that windows_command_line then adds no quotes around the result.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/link_opener.h"
#include "support/windows_command_line.h"

namespace till::support {
namespace {

TEST(LinkForCommandLine, EncodesWhatACommandLineSplitsOrTheAnsiCodePageLosesAndNothingElse) {
  // Encoding goes byte by byte over the UTF-8 text, so € becomes the three bytes %E2%82%AC and a
  // tab %09. A percent sign already present stays as it is: "100%25" must not turn into
  // "100%2525", which would be another address.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://shop.example.test/a?b=1&c=2#d", "https://shop.example.test/a?b=1&c=2#d"},
      {"https://shop.example.test/a b?q=x y", "https://shop.example.test/a%20b?q=x%20y"},
      {"https://shop.example.test/say?\"hi\"", "https://shop.example.test/say?%22hi%22"},
      {"https://shop.example.test/100%25/%USERNAME%", "https://shop.example.test/100%25/%USERNAME%"},
      {"https://shop.example.test/Käse/王?€=🧾", "https://shop.example.test/K%C3%A4se/%E7%8E%8B?%E2%82%AC=%F0%9F%A7%BE"},
      {"mailto:a@example.test?subject=Bon\t5\r\n\x7F", "mailto:a@example.test?subject=Bon%095%0D%0A%7F"},
      {"http://shop.example.test/a\\b'<>^|`", "http://shop.example.test/a\\b'<>^|`"},
  };
  for (const auto& [link, written] : cases) {
    EXPECT_EQ(link_for_command_line(link), written) << link;
    // The written link needs no quoting: the handler's raw command-line rest is the link.
    EXPECT_EQ(windows_command_line({"rundll32", "url.dll,FileProtocolHandler", written}),
              "rundll32 url.dll,FileProtocolHandler " + written);
  }
}

}  // namespace
}  // namespace till::support
