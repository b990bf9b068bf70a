// The spooler on Windows: the system's print spooler, asked directly.
#include <windows.h>
#include <winspool.h>

#include <vector>

#include "receipts/spooler.h"

namespace till::receipts {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the spooler's texts are UTF-16");

wchar_t* wide(const char16_t* text) {
  return const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(text));
}

std::optional<std::u16string> text_of(const wchar_t* text) {
  if (text == nullptr) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

HANDLE handle_of(PrinterHandle handle) { return static_cast<HANDLE>(handle); }

class Win32Spooler final : public Spooler {
 public:
  // The system's entries are copied into our own layout, with the same size rules.
  bool enumerate(std::uint32_t flags, std::byte* buffer, std::uint32_t buffer_size,
                 std::uint32_t& needed, std::uint32_t& returned) override {
    returned = 0;
    DWORD system_needed = 0;
    DWORD system_count = 0;
    if (EnumPrintersW(flags, nullptr, 2, nullptr, 0, &system_needed, &system_count)) {
      return pack_printer_entries({}, buffer, buffer_size, needed, returned);
    }
    if (system_needed == 0) {
      needed = 0;
      return false;
    }
    std::vector<BYTE> system_buffer(system_needed);
    if (!EnumPrintersW(flags, nullptr, 2, system_buffer.data(), system_needed, &system_needed,
                       &system_count)) {
      needed = 0;
      return false;
    }
    const auto* infos = reinterpret_cast<const PRINTER_INFO_2W*>(system_buffer.data());
    std::vector<PrinterEntry> entries;
    entries.reserve(system_count);
    for (DWORD i = 0; i < system_count; ++i) {
      const PRINTER_INFO_2W& info = infos[i];
      entries.push_back(PrinterEntry{text_of(info.pPrinterName), text_of(info.pPortName),
                                     text_of(info.pDriverName), text_of(info.pComment),
                                     text_of(info.pLocation), text_of(info.pPrintProcessor),
                                     text_of(info.pDatatype), info.Attributes, info.Status});
    }
    return pack_printer_entries(entries, buffer, buffer_size, needed, returned);
  }

  bool default_printer(char16_t* buffer, std::uint32_t& size) override {
    DWORD units = size;
    const bool ok = GetDefaultPrinterW(reinterpret_cast<wchar_t*>(buffer), &units) != FALSE;
    size = units;
    return ok;
  }

  bool open_printer(const char16_t* name, PrinterHandle& handle) override {
    HANDLE opened = nullptr;
    if (!OpenPrinterW(wide(name), &opened, nullptr)) return false;
    handle = opened;
    return true;
  }

  std::uint32_t start_document(PrinterHandle handle, const DocumentInfo& info) override {
    DOC_INFO_1W document{wide(info.document_name), wide(info.output_file), wide(info.datatype)};
    return StartDocPrinterW(handle_of(handle), 1, reinterpret_cast<LPBYTE>(&document));
  }

  bool start_page(PrinterHandle handle) override {
    return StartPagePrinter(handle_of(handle)) != FALSE;
  }

  bool write(PrinterHandle handle, const void* bytes, std::uint32_t count,
             std::uint32_t& written) override {
    DWORD taken = 0;
    const bool ok = WritePrinter(handle_of(handle), const_cast<void*>(bytes), count, &taken);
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

}  // namespace till::receipts
