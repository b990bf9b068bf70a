// The one error value of receipt printing, and its debug form, which the till page receives
// behind "Print failed: ".
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace till::receipts {

enum class PrintersErrorKind : std::uint8_t {
  FileFailure = 0,
  PrintFailure = 1,
  GenericFailure = 2,
  ConverterFailure = 3,
  JobFailure = 4,
};

// The stack of the thread that made an error. Capture is switched on for the whole process
// by TILL_PRINT_BACKTRACE (any value but empty or "0"), read once at the first capture.
// Frames are recorded at once; their symbols are looked up at the first write and kept.
class Backtrace {
 public:
  enum class Status : std::uint8_t { Unsupported, Disabled, Captured };

  // Takes the calling thread's backtrace, starting at the caller of capture().
  static Backtrace capture();

  Status status() const { return status_; }
  // Appends "<unsupported>", "<disabled>" or "Backtrace [ ... ]".
  void write(std::string& sink) const;

 private:
  struct Frames;
  Backtrace(Status status, std::shared_ptr<Frames> frames);

  Status status_;
  std::shared_ptr<Frames> frames_;  // set when captured; shared by copies of the error
};

// What went wrong at the operating-system level, as the user reads it,
// e.g. "No such file or directory (os error 2)".
struct IoError {
  std::string display_text;
};

class PrintersError {
 public:
  PrintersError(std::string message, PrintersErrorKind failure);

  const std::string& message() const { return message_; }
  PrintersErrorKind failure() const { return failure_; }
  const Backtrace& backtrace() const { return backtrace_; }

 private:
  std::string message_;
  PrintersErrorKind failure_;
  Backtrace backtrace_;
};

// Kind ConverterFailure, message = the I/O error's display text.
PrintersError printers_error_from_io(IoError error);
// Kind JobFailure, message = the text.
PrintersError printers_error_from_text(std::string_view text);

// Appends the debug form, on one line:
// PrintersError { message: "…", failure: JobFailure, backtrace: <disabled> }
void format_printers_error(const PrintersError& error, std::string& sink);
std::string format_printers_error(const PrintersError& error);
// Appends the kind's name, e.g. "JobFailure".
void format_printers_error_kind(PrintersErrorKind kind, std::string& sink);

}  // namespace till::receipts
