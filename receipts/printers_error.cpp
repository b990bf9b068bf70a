/*
 * Builds PrintersError values and renders them as one line of debug text. Constructing an error
 * captures a backtrace if the environment switch is on. Capturing records the frames, while the
 * costlier lookup of names, files and lines waits until the backtrace is first written. Message
 * and symbol texts all pass through write_quoted, so quotes, line breaks and unprintable
 * characters can't break the surrounding format.
 */
#include "receipts/printers_error.h"

#include "receipts/escaped_code_points.h"
#include "support/utf8.h"

#include <boost/stacktrace.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace till::receipts {
namespace {

// Unset, empty or exactly "0" means off; any other value, even "false", means on. A change after
// the first error has no effect.
constexpr const char* capture_switch = "TILL_PRINT_BACKTRACE";

// Decided once per process; the static's initialisation is safe when two threads race to it.
bool capture_switched_on() {
  static const bool on = [] {
    const char* value = std::getenv(capture_switch);
    return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
  }();
  return on;
}

// Writes the text between double quotes with the escapes the page sees.
void write_quoted(std::string_view text, std::string& sink) {
  sink += '"';
  std::size_t pos = 0;
  // Each pass handles one code point and relies on decode_utf8 to move pos forward. The short
  // escapes are matched before the range table is asked.
  while (pos < text.size()) {
    const char32_t c = support::decode_utf8(text, pos);
    switch (c) {
      case U'\0': sink += "\\0"; break;
      case U'\t': sink += "\\t"; break;
      case U'\n': sink += "\\n"; break;
      case U'\r': sink += "\\r"; break;
      case U'"': sink += "\\\""; break;
      case U'\\': sink += "\\\\"; break;
      default:
        if (escaped_in_debug_text(c)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(c));
          sink += "\\u{";
          sink += hex;
          sink += '}';
        } else {
          support::encode_utf8(sink, c);
        }
    }
  }
  sink += '"';
}

}  // namespace

// Held through a shared_ptr, so that the const write can still fill in the symbols. The once_flag
// lets concurrent writers resolve them a single time.
struct Backtrace::Frames {
  struct Symbol {
    std::optional<std::string> name;
    std::optional<std::string> file;
    std::optional<std::size_t> line;
  };

  boost::stacktrace::stacktrace trace;
  std::once_flag resolve_once;
  std::vector<Symbol> symbols;  // one per frame with an address, filled at the first write

  void resolve() {
    std::call_once(resolve_once, [this] {
      for (const boost::stacktrace::frame& frame : trace) {
        if (frame.empty()) continue;
        Symbol symbol;
        if (std::string name = frame.name(); !name.empty()) symbol.name = std::move(name);
        if (std::string file = frame.source_file(); !file.empty()) symbol.file = std::move(file);
        // Boost reports an unknown line as 0 and an unknown name or file as empty text; these stay
        // unset so that write can tell them apart.
        if (const std::size_t line = frame.source_line(); line != 0) symbol.line = line;
        symbols.push_back(std::move(symbol));
      }
    });
  }
};

Backtrace::Backtrace(Status status, std::shared_ptr<Frames> frames)
    : status_(status), frames_(std::move(frames)) {}

// Frames are attached just for Captured; the other two states carry a null pointer, so write must
// check the status before touching them.
Backtrace Backtrace::capture() {
  if (!capture_switched_on()) return Backtrace(Status::Disabled, nullptr);
  auto frames = std::make_shared<Frames>();
  // Skips the topmost frame and sets no practical limit on depth.
  frames->trace = boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1));
  if (frames->trace.empty()) return Backtrace(Status::Unsupported, nullptr);
  return Backtrace(Status::Captured, std::move(frames));
}

void Backtrace::write(std::string& sink) const {
  switch (status_) {
    case Status::Unsupported:
      sink += "<unsupported>";
      return;
    case Status::Disabled:
      sink += "<disabled>";
      return;
    case Status::Captured:
      break;
  }
  // Reached just for Captured, so frames_ is not null here.
  frames_->resolve();
  sink += "Backtrace [";
  bool first = true;
  for (const Frames::Symbol& symbol : frames_->symbols) {
    if (!first) sink += ", ";
    first = false;
    // A frame with a name and line but no file reads { fn: "main", line: 12 }. A missing name is
    // written as <unknown> without quotes, which keeps it distinct from a real name.
    sink += "{ fn: ";
    if (symbol.name) {
      write_quoted(*symbol.name, sink);
    } else {
      sink += "<unknown>";
    }
    if (symbol.file) {
      sink += ", file: ";
      write_quoted(*symbol.file, sink);
    }
    if (symbol.line) {
      sink += ", line: ";
      sink += std::to_string(*symbol.line);
    }
    sink += " }";
  }
  sink += ']';
}

PrintersError::PrintersError(std::string message, PrintersErrorKind failure)
    : message_(std::move(message)), failure_(failure), backtrace_(Backtrace::capture()) {}

// Failures to run the converter get the ConverterFailure kind, while printers_error_from_text
// marks its errors as JobFailure.
PrintersError printers_error_from_io(IoError error) {
  return PrintersError(std::move(error.display_text), PrintersErrorKind::ConverterFailure);
}

PrintersError printers_error_from_text(std::string_view text) {
  return PrintersError(std::string(text), PrintersErrorKind::JobFailure);
}

void format_printers_error_kind(PrintersErrorKind kind, std::string& sink) {
  switch (kind) {
    case PrintersErrorKind::FileFailure: sink += "FileFailure"; return;
    case PrintersErrorKind::PrintFailure: sink += "PrintFailure"; return;
    case PrintersErrorKind::GenericFailure: sink += "GenericFailure"; return;
    case PrintersErrorKind::ConverterFailure: sink += "ConverterFailure"; return;
    case PrintersErrorKind::JobFailure: sink += "JobFailure"; return;
  }
}

// Appends to the sink without clearing it. With capture off the result is PrintersError { message:
// "OpenPrinterW failed", failure: JobFailure, backtrace: <disabled> }.
void format_printers_error(const PrintersError& error, std::string& sink) {
  sink += "PrintersError { message: ";
  write_quoted(error.message(), sink);
  sink += ", failure: ";
  format_printers_error_kind(error.failure(), sink);
  sink += ", backtrace: ";
  error.backtrace().write(sink);
  sink += " }";
}

std::string format_printers_error(const PrintersError& error) {
  std::string text;
  format_printers_error(error, text);
  return text;
}

}  // namespace till::receipts
