// One document to one printer as one spooler job, optionally converted first.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "receipts/printers_error.h"
#include "receipts/spooler.h"
#include "support/result.h"

namespace till::receipts {

struct GhostscriptSettings {
  std::optional<std::string> command;  // default "gswin64c.exe"
  std::optional<std::string> device;   // default "png16m"
  std::optional<std::uint32_t> dpi;    // default 500
};

struct JobOptions {
  std::optional<GhostscriptSettings> converter;  // none: the document is printed unchanged
  // Read in order: "document-format" sets the datatype (default "RAW"), "copies" the number
  // of copies (default 1) when its value is a signed 32-bit decimal; other keys are ignored.
  std::vector<std::pair<std::string, std::string>> raw_properties;
  std::optional<std::string> job_name;  // none: default_job_name()
};

// Sends the document to the printer named `printer` (its spooler name) and returns the
// spooler's job id. The printer is closed again before this returns, on every path.
Result<std::uint64_t, PrintersError> print_job(Spooler& spooler, std::string_view printer,
                                               std::span<const std::uint8_t> document,
                                               const JobOptions& options);
Result<std::uint64_t, PrintersError> print_job(std::string_view printer,
                                               std::span<const std::uint8_t> document,
                                               const JobOptions& options);

// Runs the converter with the document on its standard input and returns its standard output.
Result<std::vector<std::uint8_t>, PrintersError> convert_with_ghostscript(
    const GhostscriptSettings& settings, std::span<const std::uint8_t> document);

// Whole milliseconds since 1970-01-01 UTC, now, in decimal.
std::string default_job_name();
// The same from a count of 100-nanosecond intervals since 1601-01-01 UTC; "0" before 1970.
std::string job_name_from_file_time(std::uint64_t intervals_since_1601);

}  // namespace till::receipts
