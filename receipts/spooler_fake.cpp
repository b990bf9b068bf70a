/*
 * Plays a spooler from the test's printer list, through the same packing and copying helpers that
 * real backends can use, so buffer sizes follow the interface's rules. A handle carries the job's
 * index and the page being written; bytes gather there and reach the recorded job when the page
 * ends. Calls must therefore run open, document, page, write, end page, and a call out of that
 * order is refused. The fault switches are consulted along the way.
 */
#include "receipts/spooler_fake.h"

#include <algorithm>

namespace till::receipts {

bool FakeSpooler::enumerate(std::uint32_t flags, std::byte* buffer, std::uint32_t buffer_size,
                            std::uint32_t& needed, std::uint32_t& returned) {
  ++enumerate_calls;
  // The flags are recorded but do not filter the printers.
  last_enumerate_flags = flags;
  returned = 0;
  if (cannot_enumerate) {
    needed = 0;
    return false;
  }
  // Size queries still succeed here; a failed fill leaves needed as the caller had it.
  if (buffer != nullptr && fail_filled_enumeration) return false;
  return pack_printer_entries(printers, buffer, buffer_size, needed, returned);
}

PrinterInfo FakeSpooler::entry(const std::byte* buffer, std::uint32_t index) const {
  return packed_printer_entry(buffer, index);
}

bool FakeSpooler::default_printer(char16_t* buffer, std::uint32_t& size) {
  ++default_printer_calls;
  if (!default_name) return false;
  if (buffer != nullptr && fail_default_name_copy) return false;
  return copy_default_printer_name(*default_name, buffer, size);
}

bool FakeSpooler::open_printer(const char16_t* name, PrinterHandle& handle) {
  const std::u16string wanted(name);
  const bool known = std::any_of(printers.begin(), printers.end(), [&](const PrinterEntry& p) {
    // An entry without a name equals no wanted name, so it cannot be opened.
    return p.printer_name == wanted;
  });
  if (!known) return false;
  ++opens;
  handles_.push_back(std::make_unique<Handle>(Handle{wanted, std::nullopt, std::nullopt}));
  handle = handles_.back().get();
  return true;
}

// Closed handles stay in the list, so their addresses are not reused and a late call with one gets
// null.
FakeSpooler::Handle* FakeSpooler::open_handle(PrinterHandle handle) {
  for (const auto& owned : handles_) {
    if (owned.get() == handle && !owned->closed) return owned.get();
  }
  return nullptr;
}

std::uint32_t FakeSpooler::start_document(PrinterHandle handle, const DocumentInfo& info) {
  Handle* open = open_handle(handle);
  // The job index is kept after the document ends, so a handle takes one document in its lifetime.
  if (open == nullptr || open->job) return 0;
  if (refused_datatypes.contains(info.datatype)) return 0;
  jobs.push_back(Job{open->printer, info.document_name, info.datatype,
                     info.output_file != nullptr, {}, false});
  // An index stays valid when the vector of jobs grows, where a pointer could dangle.
  open->job = jobs.size() - 1;
  // The first job gets id 101, which keeps ids clear of 0, the failure value.
  return static_cast<std::uint32_t>(100 + jobs.size());
}

bool FakeSpooler::start_page(PrinterHandle handle) {
  Handle* open = open_handle(handle);
  if (open == nullptr || !open->job || open->page) return false;
  // Checked after the order of calls, so a misplaced page start does not use up a planned failure.
  if (start_page_failures > 0) {
    --start_page_failures;
    return false;
  }
  open->page.emplace();
  return true;
}

bool FakeSpooler::write(PrinterHandle handle, const void* bytes, std::uint32_t count,
                        std::uint32_t& written) {
  Handle* open = open_handle(handle);
  if (open == nullptr || !open->page || fail_write) return false;
  // A short write still succeeds: 10 bytes under a limit of 4 report 4 written, and the page gains
  // just those 4.
  written = write_limit ? std::min(count, *write_limit) : count;
  open->page->append(static_cast<const char*>(bytes), written);
  return true;
}

bool FakeSpooler::end_page(PrinterHandle handle) {
  Handle* open = open_handle(handle);
  if (open == nullptr || !open->page || fail_end_page) return false;
  jobs[*open->job].pages.push_back(std::move(*open->page));
  open->page.reset();
  return true;
}

bool FakeSpooler::end_document(PrinterHandle handle) {
  Handle* open = open_handle(handle);
  if (open == nullptr || !open->job || fail_end_document) return false;
  jobs[*open->job].ended = true;
  return true;
}

bool FakeSpooler::close_printer(PrinterHandle handle) {
  Handle* open = open_handle(handle);
  // A second close fails without counting, so opens minus closes stays the number of open handles.
  if (open == nullptr) return false;
  open->closed = true;
  ++closes;
  return true;
}

}  // namespace till::receipts
