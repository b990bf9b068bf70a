/*
 * Checks the text that a printing error is turned into, and the kind and message held behind it.
 * Errors come from printers_error_from_text or printers_error_from_io and go through
 * format_printers_error, whose result is compared as whole text, so field order, separators and
 * quoting are pinned. The escape cases share one helper that strips the fixed frame around the
 * message.
 */
#include "receipts/printers_error.h"

#include <gtest/gtest.h>

#include <string>

namespace till::receipts {
namespace {

// Returns the quoted message, quotes included. The tail can be a constant because
// printers_error_from_text sets JobFailure; an error of another kind would not match it.
std::string message_form(const std::string& message) {
  const std::string form = format_printers_error(printers_error_from_text(message));
  const std::string head = "PrintersError { message: ";
  const std::string tail = ", failure: JobFailure, backtrace: <disabled> }";
  EXPECT_EQ(form.substr(0, head.size()), head);
  EXPECT_EQ(form.substr(form.size() - tail.size()), tail);
  return form.substr(head.size(), form.size() - head.size() - tail.size());
}

TEST(PrintersError, DebugFormOfAnOpenFailureIsWhatThePageReceives) {
  EXPECT_EQ(format_printers_error(printers_error_from_text("OpenPrinterW failed")),
            "PrintersError { message: \"OpenPrinterW failed\", failure: JobFailure, "
            "backtrace: <disabled> }");
}

TEST(PrintersError, MessageEscapes) {
  struct Case {
    std::string message;
    std::string shown;
  };
  // The right column uses raw strings, so a backslash there is a character of the expected output:
  // one newline byte must come out as the two characters \n. The NUL case passes its length, 3 + 1
  // + 3 = 7, because a string built from the bare literal would stop at the NUL.
  const Case cases[] = {
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\gs", R"("C:\\gs")"},
      {"it's", R"("it's")"},
      {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"bell\a", R"("bell\u{7}")"},
      {"del\x7f", R"("del\u{7f}")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable stays
      {"e\xcc\x81", R"("e\u{301}")"},                             // combining acute accent
      {"\xcd\xbf", "\"\xcd\xbf\""},                                // U+037F: not combining
      {"nb\xc2\xa0sp", R"("nb\u{a0}sp")"},                        // no-break space
      {"zw\xe2\x80\x8bsp", R"("zw\u{200b}sp")"},                  // format character
      {"bad\xff", "\"bad\xef\xbf\xbd\""},                          // invalid UTF-8 shows U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(message_form(c.message), c.shown) << c.shown;
}

TEST(PrintersError, ConstructorsSetKindAndMessage) {
  const PrintersError io = printers_error_from_io(IoError{"program not found"});
  EXPECT_EQ(io.message(), "program not found");
  EXPECT_EQ(io.failure(), PrintersErrorKind::ConverterFailure);
  EXPECT_EQ(format_printers_error(io),
            "PrintersError { message: \"program not found\", failure: ConverterFailure, "
            "backtrace: <disabled> }");
  const PrintersError text = printers_error_from_text("StartDocPrinterW failed");
  EXPECT_EQ(text.failure(), PrintersErrorKind::JobFailure);
  EXPECT_EQ(text.backtrace().status(), Backtrace::Status::Disabled);
}

TEST(PrintersError, KindNamesAndStoredValues) {
  const std::pair<PrintersErrorKind, const char*> kinds[] = {
      {PrintersErrorKind::FileFailure, "FileFailure"},
      {PrintersErrorKind::PrintFailure, "PrintFailure"},
      {PrintersErrorKind::GenericFailure, "GenericFailure"},
      {PrintersErrorKind::ConverterFailure, "ConverterFailure"},
      {PrintersErrorKind::JobFailure, "JobFailure"},
  };
  // The row index is also the expected stored value, FileFailure 0 up to JobFailure 4, so the rows
  // must stay in the order of the enum.
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(kinds[i].first), i);
    // Starts non-empty to show that the name is appended and earlier text kept.
    std::string sink = "> ";
    format_printers_error_kind(kinds[i].first, sink);
    EXPECT_EQ(sink, std::string("> ") + kinds[i].second);
  }
  static_assert(sizeof(PrintersErrorKind) == 1);
}

}  // namespace
}  // namespace till::receipts
