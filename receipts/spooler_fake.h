// An in-memory spooler for tests: printers and faults are set up by the test, and every job
// the code under test sends is kept for inspection.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "receipts/spooler.h"

namespace till::receipts {

class FakeSpooler final : public Spooler {
 public:
  struct Job {
    std::u16string printer;
    std::u16string document_name;
    std::u16string datatype;
    bool output_file_given = false;
    std::vector<std::string> pages;  // the bytes written on each ended page
    bool ended = false;
  };

  // Set up by the test.
  std::vector<PrinterEntry> printers;
  std::optional<std::u16string> default_name;
  bool cannot_enumerate = false;
  bool fail_filled_enumeration = false;  // the call with a buffer fails (a printer was added)
  bool fail_default_name_copy = false;   // the size query works, the copy fails
  std::set<std::u16string> refused_datatypes;
  int start_page_failures = 0;  // this many page starts fail, then they work
  bool fail_write = false;
  std::optional<std::uint32_t> write_limit;  // each write takes at most this many bytes
  bool fail_end_page = false;
  bool fail_end_document = false;

  // Observed.
  std::vector<Job> jobs;
  int opens = 0;
  int closes = 0;
  int enumerate_calls = 0;
  std::uint32_t last_enumerate_flags = 0;
  int default_printer_calls = 0;

  int open_handles() const { return opens - closes; }

  bool enumerate(std::uint32_t flags, std::byte* buffer, std::uint32_t buffer_size,
                 std::uint32_t& needed, std::uint32_t& returned) override;
  PrinterInfo entry(const std::byte* buffer, std::uint32_t index) const override;
  bool default_printer(char16_t* buffer, std::uint32_t& size) override;
  bool open_printer(const char16_t* name, PrinterHandle& handle) override;
  std::uint32_t start_document(PrinterHandle handle, const DocumentInfo& info) override;
  bool start_page(PrinterHandle handle) override;
  bool write(PrinterHandle handle, const void* bytes, std::uint32_t count,
             std::uint32_t& written) override;
  bool end_page(PrinterHandle handle) override;
  bool end_document(PrinterHandle handle) override;
  bool close_printer(PrinterHandle handle) override;

 private:
  struct Handle {
    std::u16string printer;
    std::optional<std::size_t> job;  // index into jobs once the document is started
    std::optional<std::string> page;
    bool closed = false;
  };
  std::vector<std::unique_ptr<Handle>> handles_;
  Handle* open_handle(PrinterHandle handle);
};

}  // namespace till::receipts
