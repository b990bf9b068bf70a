// A spooler that passes every call on to another: a test derives from it and overrides only the
// calls it counts or spoils.
#pragma once
#include <cstddef>
#include <cstdint>

#include "receipts/spooler.h"

namespace till::receipts {

// Results and output parameters pass through unchanged, and nothing is remembered between calls.
// An override reaches the real spooler by calling the ForwardingSpooler method of the same name;
// leaving that call out makes the operation fail or vanish for the caller alone.
class ForwardingSpooler : public Spooler {
 public:
  // Keeps a reference and takes no ownership, so the inner spooler must outlive this one.
  explicit ForwardingSpooler(Spooler& inner) : inner_(inner) {}

  // The inner spooler fills `needed` and `returned` directly through the references, also when it
  // returns false.
  bool enumerate(std::uint32_t flags, std::byte* buffer, std::uint32_t buffer_size, std::uint32_t& needed,
                 std::uint32_t& returned) override {
    return inner_.enumerate(flags, buffer, buffer_size, needed, returned);
  }
  PrinterInfo entry(const std::byte* buffer, std::uint32_t index) const override { return inner_.entry(buffer, index); }
  bool default_printer(char16_t* buffer, std::uint32_t& size) override { return inner_.default_printer(buffer, size); }
  bool open_printer(const char16_t* name, PrinterHandle& handle) override { return inner_.open_printer(name, handle); }
  std::uint32_t start_document(PrinterHandle handle, const DocumentInfo& info) override {
    return inner_.start_document(handle, info);
  }
  bool start_page(PrinterHandle handle) override { return inner_.start_page(handle); }
  // An override may shorten `count`, but `written` must then still tell the caller how much was
  // taken.
  bool write(PrinterHandle handle, const void* bytes, std::uint32_t count, std::uint32_t& written) override {
    return inner_.write(handle, bytes, count, written);
  }
  bool end_page(PrinterHandle handle) override { return inner_.end_page(handle); }
  bool end_document(PrinterHandle handle) override { return inner_.end_document(handle); }
  bool close_printer(PrinterHandle handle) override { return inner_.close_printer(handle); }

 private:
  Spooler& inner_;
};

}  // namespace till::receipts
