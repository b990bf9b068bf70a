// The spooler on Windows: the system's print spooler, asked directly. Each interface call is
// one call of the system, so a listing asks EnumPrintersW at most twice (size, then fill).
#include <windows.h>
#include <winspool.h>

#include "receipts/spooler.h"

namespace till::receipts {
namespace {

// The helpers below reinterpret text pointers without converting anything, which works only while
// both character types have the same width.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "the spooler's texts are UTF-16");

// The system's structures and calls take non-const text pointers even for input, hence the dropped
// const. Null stays null, which an absent output file relies on.
wchar_t* wide(const char16_t* text) {
  return const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(text));
}

const char16_t* text_of(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

HANDLE handle_of(PrinterHandle handle) { return static_cast<HANDLE>(handle); }

// Must match the PRINTER_INFO_2W that entry() reads; another level would fill the buffer with a
// different layout.
constexpr DWORD printer_info_level = 2;

// Keeps no state of its own: handles, jobs and pages live in the system, and the methods translate
// types and results between it and the interface.
class Win32Spooler final : public Spooler {
 public:
  // The buffer holds the system's own PRINTER_INFO_2W entries.
  bool enumerate(std::uint32_t flags, std::byte* buffer, std::uint32_t buffer_size,
                 std::uint32_t& needed, std::uint32_t& returned) override {
    DWORD system_needed = 0;
    DWORD system_returned = 0;
    const bool ok = EnumPrintersW(flags, nullptr, printer_info_level,
                                  reinterpret_cast<LPBYTE>(buffer), buffer_size, &system_needed,
                                  &system_returned) != FALSE;
    needed = system_needed;
    // The count is forced to 0 on failure, so a caller never reads entries from a buffer that was
    // not filled.
    returned = ok ? system_returned : 0;
    return ok;
  }

  PrinterInfo entry(const std::byte* buffer, std::uint32_t index) const override {
    // The system's record is larger than PrinterInfo, so indexing must step by its own type. The
    // copy holds pointers into the buffer, which has to outlive it.
    const PRINTER_INFO_2W& info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer)[index];
    return PrinterInfo{text_of(info.pPrinterName), text_of(info.pPortName),
                       text_of(info.pDriverName),  text_of(info.pComment),
                       text_of(info.pLocation),    text_of(info.pPrintProcessor),
                       text_of(info.pDatatype),    info.Attributes,
                       info.Status};
  }

  bool default_printer(char16_t* buffer, std::uint32_t& size) override {
    DWORD units = size;
    // Units count the NUL: for "Till", a size of 4 fails with ERROR_INSUFFICIENT_BUFFER and size
    // becomes 5.
    const bool ok = GetDefaultPrinterW(reinterpret_cast<wchar_t*>(buffer), &units) != FALSE;
    // Without a default printer the size is the caller's own.
    if (ok || GetLastError() == ERROR_INSUFFICIENT_BUFFER) size = units;
    return ok;
  }

  bool open_printer(const char16_t* name, PrinterHandle& handle) override {
    // Opened into a local so that the caller's handle stays untouched on failure.
    HANDLE opened = nullptr;
    if (!OpenPrinterW(wide(name), &opened, nullptr)) return false;
    handle = opened;
    return true;
  }

  std::uint32_t start_document(PrinterHandle handle, const DocumentInfo& info) override {
    DOC_INFO_1W document{wide(info.document_name), wide(info.output_file), wide(info.datatype)};
    // The 1 names the DOC_INFO_1W layout. The result is the job id, or 0 on failure, just as the
    // interface wants it.
    return StartDocPrinterW(handle_of(handle), 1, reinterpret_cast<LPBYTE>(&document));
  }

  bool start_page(PrinterHandle handle) override {
    return StartPagePrinter(handle_of(handle)) != FALSE;
  }

  bool write(PrinterHandle handle, const void* bytes, std::uint32_t count,
             std::uint32_t& written) override {
    DWORD taken = 0;
    const bool ok = WritePrinter(handle_of(handle), const_cast<void*>(bytes), count, &taken);
    // Passed on whatever the outcome, so callers should compare it with the count they sent.
    written = taken;
    return ok;
  }

  bool end_page(PrinterHandle handle) override {
    return EndPagePrinter(handle_of(handle)) != FALSE;
  }

  bool end_document(PrinterHandle handle) override {
    return EndDocPrinter(handle_of(handle)) != FALSE;
  }

  bool close_printer(PrinterHandle handle) override {
    return ClosePrinter(handle_of(handle)) != FALSE;
  }
};

}  // namespace

Spooler& default_spooler() {
  static Win32Spooler spooler;
  return spooler;
}

std::uint64_t precise_system_time() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  // Joins two 32-bit halves; the high one is widened before the shift, since shifting a 32-bit
  // value by 32 is undefined. High 1 and low 5 give 4294967301.
  return (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

}  // namespace till::receipts
