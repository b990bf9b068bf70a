/*
 * Turns one document into one spooler job and returns the job id. Conversion and the size check
 * run before the printer is opened, so a failure there leaves no handle to close. After that the
 * order is open, start document, pages, end document, close. send_pages repeats the whole byte
 * range once per copy and names the failed call, which print_job wraps in a PrintersError after
 * closing the printer.
 */
#include "receipts/print_job.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "receipts/printers.h"
#include "support/decimal.h"
#include "support/process.h"

namespace till::receipts {
namespace {

// 1970-01-01 in 100-nanosecond intervals since 1601-01-01: 11644473600 seconds times 10000000.
constexpr std::uint64_t file_time_of_1970 = 116444736000000000;

struct RawSettings {
  std::string datatype = "RAW";
  std::int32_t copies = 1;
};

// A repeated key overrides the earlier one, but a copies value that does not parse leaves the
// count as it was: "3" followed by "x" stays 3. Zero and negative counts are accepted, and
// send_pages then starts no page.
RawSettings read_raw_properties(const std::vector<std::pair<std::string, std::string>>& pairs) {
  RawSettings settings;
  for (const auto& [key, value] : pairs) {
    if (key == "document-format") {
      settings.datatype = value;
    } else if (key == "copies") {
      if (const auto copies = support::parse_decimal<std::int32_t>(value)) settings.copies = *copies;
    }
  }
  return settings;
}

// Writes the whole page, in further calls when the spooler takes only part of it; fails when a
// call fails or takes nothing. A page of no bytes is still one write.
bool write_page(Spooler& spooler, PrinterHandle handle, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  do {
    // print_job has already refused sizes above 32 bits, so the cast loses nothing. If the first
    // call takes 4 of 10 bytes, the second starts at offset 4 with count 6.
    const auto count = static_cast<std::uint32_t>(bytes.size() - done);
    std::uint32_t written = 0;
    if (!spooler.write(handle, bytes.data() + done, count, written)) return false;
    // Without this, a spooler that reports success but takes nothing would keep the loop running
    // forever. A count of 0 is exempt because an empty page has nothing to take.
    if (written == 0 && count > 0) return false;
    // The cap keeps done within the page size even if the reported count exceeds the request.
    done += std::min(written, count);
  } while (done < bytes.size());
  return true;
}

// Sends the pages and ends the document; names the first call that failed.
std::optional<std::string_view> send_pages(Spooler& spooler, PrinterHandle handle,
                                           std::span<const std::uint8_t> bytes,
                                           std::int32_t copies) {
  std::optional<std::string_view> failed_call;
  bool page_started = false;
  for (std::int32_t copy = 0; copy < copies && !failed_call; ++copy) {
    // A page the spooler will not start is skipped; the other copies still print.
    if (!spooler.start_page(handle)) continue;
    // One started page is enough to count as printed: with 3 copies and just the first refused,
    // the job can still succeed.
    page_started = true;
    if (!write_page(spooler, handle, bytes)) {
      failed_call = "WritePrinter failed";
    } else if (!spooler.end_page(handle)) {
      failed_call = "EndPagePrinter failed";
    }
  }
  // Copies were asked for and not one page could be started: nothing was printed.
  if (copies > 0 && !page_started) failed_call = "StartPagePrinter failed";
  // The document is ended even after a failed page, so the spooler is not left holding it.
  if (!spooler.end_document(handle) && !failed_call) failed_call = "EndDocPrinter failed";
  return failed_call;
}

}  // namespace

Result<std::uint64_t, PrintersError> print_job(Spooler& spooler, std::string_view printer,
                                               std::span<const std::uint8_t> document,
                                               const JobOptions& options) {
  std::vector<std::uint8_t> converted;
  std::span<const std::uint8_t> bytes = document;
  if (options.converter) {
    auto result = convert_with_ghostscript(*options.converter, document);
    if (!result) return Err<PrintersError>{std::move(result).error()};
    converted = std::move(result).value();
    // bytes now views converted, which is declared in the outer scope so that it lives until the
    // pages are sent.
    bytes = converted;
  }
  // The spooler's write count is 32 bits wide: a copy must fit one count.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return Err<PrintersError>{
        printers_error_from_text("document larger than 4294967295 bytes, not printed")};
  }

  const std::vector<char16_t> printer_name = to_wide_string(printer);
  PrinterHandle handle = nullptr;
  if (!spooler.open_printer(printer_name.data(), handle)) {
    return Err<PrintersError>{printers_error_from_text("OpenPrinterW failed")};
  }

  const RawSettings raw = read_raw_properties(options.raw_properties);
  // Job name and datatype stay in named vectors because DocumentInfo carries bare pointers into
  // them.
  const std::vector<char16_t> job_name =
      to_wide_string(options.job_name ? *options.job_name : default_job_name());
  const std::vector<char16_t> datatype = to_wide_string(raw.datatype);
  const std::uint32_t job_id =
      spooler.start_document(handle, DocumentInfo{job_name.data(), nullptr, datatype.data()});
  if (job_id == 0) {
    spooler.close_printer(handle);
    return Err<PrintersError>{printers_error_from_text("StartDocPrinterW failed")};
  }

  const std::optional<std::string_view> failed_call =
      send_pages(spooler, handle, bytes, raw.copies);
  spooler.close_printer(handle);
  if (failed_call) return Err<PrintersError>{printers_error_from_text(*failed_call)};
  return std::uint64_t{job_id};
}

Result<std::uint64_t, PrintersError> print_job(std::string_view printer,
                                               std::span<const std::uint8_t> document,
                                               const JobOptions& options) {
  return print_job(default_spooler(), printer, document, options);
}

Result<std::vector<std::uint8_t>, PrintersError> convert_with_ghostscript(
    const GhostscriptSettings& settings, std::span<const std::uint8_t> document) {
  const std::string program = settings.command.value_or("gswin64c.exe");
  // The page data leaves on standard output, so -q keeps Ghostscript's routine messages out of it.
  // -dBATCH and -dNOPAUSE let it finish without waiting for a key, and the final - makes it read
  // standard input.
  const std::vector<std::string> args{
      "-q",
      "-dSAFER",
      "-dBATCH",
      "-dNOPAUSE",
      "-sDEVICE=" + settings.device.value_or("png16m"),
      "-r" + std::to_string(settings.dpi.value_or(500)),
      "-sOutputFile=%stdout",
      "-",
  };
  const std::string_view input(reinterpret_cast<const char*>(document.data()), document.size());
  auto run = support::run_with_pipes(program, args, input);
  if (!run) {
    const support::ProcessError& failure = run.error();
    return Err<PrintersError>{printers_error_from_io(
        IoError{failure.program_not_found ? "program not found" : failure.text})};
  }
  // A non-zero exit discards the output, so a partly converted document is not printed.
  if (run->exit_code != 0) {
    return Err<PrintersError>{
        PrintersError("Ghostscript exit with code " + std::to_string(run->exit_code),
                      PrintersErrorKind::ConverterFailure)};
  }
  const std::string& output = run->standard_output;
  return std::vector<std::uint8_t>(output.begin(), output.end());
}

std::string default_job_name() { return job_name_from_file_time(precise_system_time()); }

std::string job_name_from_file_time(std::uint64_t intervals_since_1601) {
  // Guards the unsigned subtraction below, which would wrap for earlier times. Partial
  // milliseconds are cut off: 19999 intervals past 1970 give "1".
  if (intervals_since_1601 < file_time_of_1970) return "0";
  return std::to_string((intervals_since_1601 - file_time_of_1970) / 10000);
}

}  // namespace till::receipts
