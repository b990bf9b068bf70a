/*
 * Turns printer entries and a default name into the caller-supplied buffers of the spooler
 * interface, for backends without a system layout of their own. Packing works out the full size
 * first, so a size query and a fill share one path, and writes nothing unless everything fits.
 * Reading back relies on the array of records standing at the very start of the buffer.
 */
#include "receipts/spooler.h"

#include <array>
#include <cstring>
#include <limits>
#include <new>

namespace till::receipts {

bool pack_printer_entries(std::span<const PrinterEntry> entries, std::byte* buffer,
                          std::uint32_t buffer_size, std::uint32_t& needed,
                          std::uint32_t& returned) {
  returned = 0;
  const auto text_fields = [](const PrinterEntry& entry) {
    return std::array<const std::optional<std::u16string>*, 7>{
        &entry.printer_name, &entry.port_name,       &entry.driver_name, &entry.comment,
        &entry.location,     &entry.print_processor, &entry.datatype};
  };
  // With 8-byte pointers a record takes 64 bytes, so one entry named "Till" with no other text
  // needs 64 + 5 * 2 = 74.
  std::size_t total = entries.size() * sizeof(PrinterInfo);
  for (const PrinterEntry& entry : entries) {
    for (const auto* text : text_fields(entry)) {
      if (*text) total += (text->value().size() + 1) * sizeof(char16_t);
    }
  }
  // A size beyond 32 bits cannot be reported, so it fails with 0 instead of a truncated size that
  // a caller would allocate.
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    needed = 0;
    return false;
  }
  needed = static_cast<std::uint32_t>(total);
  // Without entries even a null buffer succeeds, as there is nothing to place.
  if (buffer == nullptr || buffer_size < needed) return entries.empty();

  auto* infos = reinterpret_cast<PrinterInfo*>(buffer);
  auto* texts = reinterpret_cast<char16_t*>(buffer + entries.size() * sizeof(PrinterInfo));
  // Moves the shared cursor past each text it copies. An absent text stays null, while an empty
  // one gets a lone NUL.
  const auto place = [&texts](const std::optional<std::u16string>& text) -> const char16_t* {
    if (!text) return nullptr;
    char16_t* start = texts;
    std::memcpy(start, text->data(), text->size() * sizeof(char16_t));
    start[text->size()] = u'\0';
    texts += text->size() + 1;
    return start;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PrinterEntry& entry = entries[i];
    new (&infos[i]) PrinterInfo{place(entry.printer_name), place(entry.port_name),
                                place(entry.driver_name),  place(entry.comment),
                                place(entry.location),     place(entry.print_processor),
                                place(entry.datatype),     entry.attributes,
                                entry.status};
  }
  returned = static_cast<std::uint32_t>(entries.size());
  return true;
}

PrinterInfo packed_printer_entry(const std::byte* buffer, std::uint32_t index) {
  // The index is not checked; it must be below the returned count.
  return std::launder(reinterpret_cast<const PrinterInfo*>(buffer))[index];
}

bool copy_default_printer_name(const std::u16string& name, char16_t* buffer,
                               std::uint32_t& size) {
  const std::size_t units = name.size() + 1;
  if (units > std::numeric_limits<std::uint32_t>::max()) return false;
  // For "Till", a size of 4 fails and becomes 5, leaving room for the NUL.
  if (buffer == nullptr || size < units) {
    size = static_cast<std::uint32_t>(units);
    return false;
  }
  std::memcpy(buffer, name.c_str(), units * sizeof(char16_t));
  size = static_cast<std::uint32_t>(units);
  return true;
}

}  // namespace till::receipts
