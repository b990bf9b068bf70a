#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/windows_command_line.h"

namespace till::support {
namespace {

TEST(WindowsCommandLine, EachWordComesBackUnchangedFromTheRuntimesParser) {
  struct Case {
    std::string word;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"https://example.test/a?b=1&c=2#d", "https://example.test/a?b=1&c=2#d"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},              // no quote: backslashes stay as they are
      {R"(a\"b)", R"("a\\\"b")"},                         // backslashes before a quote double
      {R"(C:\my dir\)", R"("C:\my dir\\")"},              // and before the closing quote
      {R"(x\\ "y)", R"("x\\ \"y")"},
      {"mailto:shop@example.test?subject=Till receipt", "\"mailto:shop@example.test?subject=Till receipt\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windows_command_line({c.word}), c.written) << c.word;
  }
  EXPECT_EQ(windows_command_line({"rundll32", "url.dll,FileProtocolHandler", "https://example.test/a b"}),
            "rundll32 url.dll,FileProtocolHandler \"https://example.test/a b\"");
}

}  // namespace
}  // namespace till::support
