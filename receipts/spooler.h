// The print spooler as receipt printing sees it: enumerate printers, name the default
// printer, and send a job (open, start document, pages of bytes, end document, close).
// Each backend (CUPS on Linux, the Windows spooler on Windows, an in-memory fake for tests)
// keeps these contracts; texts are NUL-terminated UTF-16.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace till::receipts {

// One printer entry. The texts point into the enumeration buffer that holds the entry;
// any of them may be null.
struct PrinterInfo {
  const char16_t* printer_name;
  const char16_t* port_name;
  const char16_t* driver_name;
  const char16_t* comment;
  const char16_t* location;
  const char16_t* print_processor;
  const char16_t* datatype;
  std::uint32_t attributes;  // printer_attribute_* bits
  std::uint32_t status;      // printer_status_* bits, see status_reason_table
};

inline constexpr std::uint32_t printer_attribute_shared = 0x8;

inline constexpr std::uint32_t enum_local = 0x2;
inline constexpr std::uint32_t enum_connections = 0x4;

// What a started document declares.
struct DocumentInfo {
  const char16_t* document_name;
  const char16_t* output_file;  // null: print, do not write to a file
  const char16_t* datatype;     // e.g. u"RAW"
};

using PrinterHandle = void*;

class Spooler {
 public:
  virtual ~Spooler() = default;

  // Fills `buffer` with `returned` entries followed by the texts they point to, laid out as
  // this backend's platform lays them out (read them with entry()). When the buffer is null
  // or smaller than needed, fails and sets `needed` to the size in bytes that would do; fails
  // with `needed` 0 when the spooler cannot be asked. With no printers it succeeds with
  // `returned` 0. One call is one question to the platform's spooler, except that a backend
  // may answer the call that fills a buffer from the size query just before it on the same
  // thread (where each question is a round trip).
  virtual bool enumerate(std::uint32_t flags, std::byte* buffer, std::uint32_t buffer_size,
                         std::uint32_t& needed, std::uint32_t& returned) = 0;
  // The entry at `index` of a buffer that enumerate() filled; its texts point into the buffer.
  virtual PrinterInfo entry(const std::byte* buffer, std::uint32_t index) const = 0;
  // Copies the default printer's name, NUL included, into `buffer`. When the buffer is null
  // or too small, fails and sets `size` (in UTF-16 units, NUL included) to what would do;
  // with no default printer, fails and leaves `size` unchanged. As with enumerate(), the call
  // after a size query may be answered from that query's answer.
  virtual bool default_printer(char16_t* buffer, std::uint32_t& size) = 0;
  // Fails when the spooler knows no printer by that name; `handle` is then untouched.
  virtual bool open_printer(const char16_t* name, PrinterHandle& handle) = 0;
  // Returns the job id, or 0 when the document cannot be started (e.g. refused datatype).
  virtual std::uint32_t start_document(PrinterHandle handle, const DocumentInfo& info) = 0;
  virtual bool start_page(PrinterHandle handle) = 0;
  // `written` receives the count of bytes the spooler took.
  virtual bool write(PrinterHandle handle, const void* bytes, std::uint32_t count,
                     std::uint32_t& written) = 0;
  virtual bool end_page(PrinterHandle handle) = 0;
  virtual bool end_document(PrinterHandle handle) = 0;
  virtual bool close_printer(PrinterHandle handle) = 0;
};

// The platform's spooler: CUPS on Linux, the Windows spooler on Windows.
Spooler& default_spooler();

// Now, as the spooler's platform tells the time precisely: 100-nanosecond intervals since
// 1601-01-01 UTC.
std::uint64_t precise_system_time();

// A printer entry's values, for backends that build their entries themselves.
struct PrinterEntry {
  std::optional<std::u16string> printer_name;
  std::optional<std::u16string> port_name;
  std::optional<std::u16string> driver_name;
  std::optional<std::u16string> comment;
  std::optional<std::u16string> location;
  std::optional<std::u16string> print_processor;
  std::optional<std::u16string> datatype;
  std::uint32_t attributes = 0;
  std::uint32_t status = 0;
};

// Lays the entries out as Spooler::enumerate promises, with its size rules: an array of
// PrinterInfo followed by the texts, for backends that build their entries themselves.
bool pack_printer_entries(std::span<const PrinterEntry> entries, std::byte* buffer,
                          std::uint32_t buffer_size, std::uint32_t& needed,
                          std::uint32_t& returned);
// Reads an entry of a buffer that pack_printer_entries() filled.
PrinterInfo packed_printer_entry(const std::byte* buffer, std::uint32_t index);

// Copies `name` (with its NUL) as Spooler::default_printer promises, with its size rules.
bool copy_default_printer_name(const std::u16string& name, char16_t* buffer,
                               std::uint32_t& size);

}  // namespace till::receipts
