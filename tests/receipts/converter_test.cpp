// Conversion through the real Ghostscript, and converters that fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "receipts/print_job.h"
#include "receipts/spooler_fake.h"

namespace till::receipts {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters as they are and adds no terminating NUL.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A complete one-page PostScript program: showpage is what makes the interpreter emit the page, so
// without it there would be no image to compare.
const Bytes receipt_page = bytes_of(
    "%!PS\n/Helvetica findfont 24 scalefont setfont\n20 40 moveto (Total 4.20) show\nshowpage\n");

// Each test gets its own temporary folder for converter scripts and a fake spooler that knows one
// printer, "Receipt". The folder goes with the fixture, so scripts never pass from one test to the
// next.
class Converter : public ::testing::Test {
 protected:
  Converter() {
    // mkdtemp writes the chosen name over the Xs, so this has to be a writable array, not a
    // pointer to a literal.
    char dir_template[] = "/tmp/till-converter-XXXXXX";
    if (mkdtemp(dir_template) != nullptr) dir = dir_template;
    PrinterEntry receipt;
    receipt.printer_name = u"Receipt";
    spooler.printers = {receipt};
  }
  ~Converter() override { std::filesystem::remove_all(dir); }

  // A converter program that reads its input and ends with `exit_code`.
  std::string failing_converter(int exit_code) {
    const std::filesystem::path script = dir / ("exit-" + std::to_string(exit_code));
    // The stream is a temporary, closed at the end of the statement; a script still open for
    // writing could not be executed. The cat drains the input first, so that the exit code is
    // reported and not a broken pipe.
    std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\nexit " << exit_code << "\n";
    chmod(script.c_str(), 0700);
    return script.string();
  }

  std::filesystem::path dir;
  FakeSpooler spooler;
};

TEST_F(Converter, GhostscriptTurnsPostScriptIntoPng) {
  GhostscriptSettings settings{"gs", std::nullopt, 30};
  const auto png = convert_with_ghostscript(settings, receipt_page);
  ASSERT_TRUE(png.ok()) << format_printers_error(png.error());
  const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Must stop the test when it fails: the comparison below reads eight bytes from the output
  // without checking its length.
  ASSERT_GT(png->size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
}

TEST_F(Converter, PrintJobPrintsTheConvertedBytes) {
  JobOptions options;
  options.converter = GhostscriptSettings{"gs", "pnggray", 20};
  const auto printed = print_job(spooler, "Receipt", receipt_page, options);
  ASSERT_TRUE(printed.ok()) << format_printers_error(printed.error());
  // Runs the same conversion a second time, directly, to learn what the job should have held. This
  // relies on the converter giving equal bytes for equal input and settings.
  const auto expected = convert_with_ghostscript(*options.converter, receipt_page);
  ASSERT_TRUE(expected.ok());
  ASSERT_EQ(spooler.jobs.size(), 1u);
  EXPECT_EQ(spooler.jobs[0].pages,
            std::vector<std::string>{std::string(expected->begin(), expected->end())});
}

TEST_F(Converter, ArgumentsInOrderAndOnlyStandardOutputKept) {
  const std::filesystem::path script = dir / "echo-arguments";
  // Prints each argument on its own line, so a split, joined or reordered argument changes the
  // output. The noise on standard error would show up in the comparison if the two streams were
  // mixed.
  std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\necho noise >&2\nprintf '%s\\n' \"$@\"\n";
  chmod(script.c_str(), 0700);
  struct Case {
    GhostscriptSettings settings;
    std::string arguments;
  };
  // With device and resolution absent, the defaults png16m and 500 appear. The second case uses
  // the largest 32-bit value, which would show as -1 if it were formatted as signed.
  const Case cases[] = {
      {{script.string(), std::nullopt, std::nullopt},
       "-q\n-dSAFER\n-dBATCH\n-dNOPAUSE\n-sDEVICE=png16m\n-r500\n-sOutputFile=%stdout\n-\n"},
      {{script.string(), "pdfwrite", 4294967295u},
       "-q\n-dSAFER\n-dBATCH\n-dNOPAUSE\n-sDEVICE=pdfwrite\n-r4294967295\n"
       "-sOutputFile=%stdout\n-\n"},
  };
  for (const Case& c : cases) {
    const auto output = convert_with_ghostscript(c.settings, receipt_page);
    ASSERT_TRUE(output.ok()) << format_printers_error(output.error());
    EXPECT_EQ(std::string(output->begin(), output->end()), c.arguments);
  }
}

TEST_F(Converter, FailuresEndTheJobBeforeThePrinterIsOpened) {
  struct Case {
    std::string command;
    Bytes document;
    std::string message;
  };
  // Covers non-zero exits up to 255, the highest status a process can return, then a failed write
  // to the converter, then programs that cannot be found by name or by path.
  const Case cases[] = {
      {failing_converter(1), receipt_page, "Ghostscript exit with code 1"},
      {failing_converter(255), receipt_page, "Ghostscript exit with code 255"},
      {"false", {}, "Ghostscript exit with code 1"},
      {"gs", bytes_of("this is not PostScript\n"), "Ghostscript exit with code 1"},
      // Ends without reading a document larger than a pipe holds.
      {"true", Bytes(1 << 20, '%'), "Broken pipe (os error 32)"},
      {"no-such-converter-for-the-till", receipt_page, "program not found"},
      {(dir / "missing" / "gs").string(), receipt_page, "program not found"},
  };
  for (const Case& c : cases) {
    JobOptions options;
    options.converter = GhostscriptSettings{c.command, std::nullopt, 20};
    const auto result = print_job(spooler, "Receipt", c.document, options);
    ASSERT_FALSE(result.ok()) << c.command;
    EXPECT_EQ(format_printers_error(result.error()),
              "PrintersError { message: \"" + c.message +
                  "\", failure: ConverterFailure, backtrace: <disabled> }");
  }
  // One spooler serves all the cases, so a single open in any of them would show here.
  EXPECT_EQ(spooler.opens, 0);
}

TEST_F(Converter, DefaultProgramName) {
  // No such program on this machine: the default name is what was looked for.
  if (std::system("command -v gswin64c.exe >/dev/null 2>&1") == 0) GTEST_SKIP();
  const auto result = convert_with_ghostscript(GhostscriptSettings{}, receipt_page);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "program not found");
}

}  // namespace
}  // namespace till::receipts
