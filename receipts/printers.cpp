/*
 * Reads the spooler's raw printer entries and turns them into PrinterRecord values. Listing and
 * default-name lookup both ask twice, first for the size and then for the data, and treat a failed
 * second call as no answer. The entries point into the enumeration's buffer, so the lookups keep
 * the PrinterEnumeration alive while they compare names and copy the texts out. Status bits become
 * reason names first, and the state is then derived from those names together with the bits.
 */
#include "receipts/printers.h"

#include "support/wide_text.h"

namespace till::receipts {
namespace {

// The size query and the fetch must pass the same flags, or the size would belong to a different
// listing.
constexpr std::uint32_t enumeration_flags = enum_local | enum_connections;

// Both pointers must be non-null and NUL-terminated. The terminator is compared too, so "Till" and
// "Till2" differ at the fifth unit.
bool same_wide_text(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == u'\0') return true;
  }
}

std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string joined;
  for (const std::string& reason : reasons) {
    if (!joined.empty()) joined += ',';
    joined += reason;
  }
  return joined;
}

}  // namespace

// Names come out in table order, not by severity: 0x90 gives "paper_out", "offline". A mask of 0
// can't match, so status 0 gives "none".
std::vector<std::string> status_reasons_from_bits(std::uint32_t status) {
  std::vector<std::string> reasons;
  for (const StatusReason& row : status_reason_table) {
    if ((row.mask & status) != 0) reasons.emplace_back(row.name);
  }
  if (reasons.empty()) reasons.emplace_back("none");
  return reasons;
}

// The first matching test wins, so the order of the tests is the priority. Offline and pending
// deletion are looked up in the reason names and beat the rest: 0x480, printing and offline, is
// Offline.
PrinterState classify_printer_state(const std::vector<std::string>& reasons,
                                    std::uint32_t status) {
  const std::string joined = join_reasons(reasons);
  if (joined.find("offline") != std::string::npos) return PrinterState::Offline;
  if (joined.find("pending_deletion") != std::string::npos) return PrinterState::Offline;
  // 0x4100 is processing (0x4000) or io_active (0x100). Either one outranks the fault bits below,
  // so 0x4010 is Ready although paper is out.
  if (status == 0 || (status & 0x4100) != 0) return PrinterState::Ready;
  if ((status & 0x400) != 0) return PrinterState::Printing;
  // Paused, error, paper jam, paper out or manual feed. Printing was tested first, so 0x410 gives
  // Printing and 0x10 alone gives Paused.
  if ((status & 0x3B) != 0) return PrinterState::Paused;
  // Of these bits, not_available (0x1000) and door_open (0x400000) have no name test above. A
  // status with just other bits, such as toner_low (0x20000), ends as Unknown.
  if ((status & 0x401084) != 0) return PrinterState::Offline;
  return PrinterState::Unknown;
}

// Moving the unique_ptr leaves the bytes at the same address, so pointers from the entries into
// the buffer stay valid.
PrinterEnumeration::PrinterEnumeration(std::unique_ptr<std::byte[]> buffer,
                                       std::vector<PrinterInfo> entries)
    : buffer_(std::move(buffer)), entries_(std::move(entries)) {}

PrinterEnumeration enumerate_printers(Spooler& spooler) {
  std::uint32_t needed = 0;
  std::uint32_t returned = 0;
  // Answered without a buffer: there are no printers.
  if (spooler.enumerate(enumeration_flags, nullptr, 0, needed, returned)) return {};
  if (needed == 0) return {};
  auto buffer = std::make_unique<std::byte[]>(needed);
  // A printer added since the size query makes this call fail; there is no third try.
  if (!spooler.enumerate(enumeration_flags, buffer.get(), needed, needed, returned)) return {};
  std::vector<PrinterInfo> entries;
  entries.reserve(returned);
  for (std::uint32_t i = 0; i < returned; ++i) entries.push_back(spooler.entry(buffer.get(), i));
  return PrinterEnumeration(std::move(buffer), std::move(entries));
}

PrinterEnumeration enumerate_printers() { return enumerate_printers(default_spooler()); }

// The size counts char16_t units. The first call's result is ignored, since with no buffer just
// the size it reports matters.
std::optional<std::u16string> default_printer_name(Spooler& spooler) {
  std::uint32_t size = 0;
  spooler.default_printer(nullptr, size);
  if (size == 0) return std::nullopt;
  std::vector<char16_t> name(size, u'\0');
  // The name may have changed since the size query; a failed copy means no default is known.
  if (!spooler.default_printer(name.data(), size)) return std::nullopt;
  // Forces a terminator, so the string built below can't read past the vector; it ends at the
  // first NUL.
  name.back() = u'\0';
  return std::u16string(name.data());
}

bool is_default_printer(Spooler& spooler, const char16_t* name) {
  if (name == nullptr) return false;
  const std::optional<std::u16string> default_name = default_printer_name(spooler);
  return default_name && same_wide_text(name, default_name->c_str());
}

bool is_default_printer(const char16_t* name) {
  return is_default_printer(default_spooler(), name);
}

// The reasons must be filled before the state, which is classified from them. A null text in the
// entry becomes an empty string.
PrinterRecord printer_from_info(const PrinterInfo& info, const std::optional<std::u16string>& default_name) {
  PrinterRecord record;
  record.status_reasons = status_reasons_from_bits(info.status);
  record.name = wide_to_string(info.printer_name);
  record.spooler_name = wide_to_string(info.printer_name);
  record.driver_name = wide_to_string(info.driver_name);
  record.port_name = wide_to_string(info.port_name);
  record.print_processor = wide_to_string(info.print_processor);
  record.datatype = wide_to_string(info.datatype);
  record.comment = wide_to_string(info.comment);
  record.location = wide_to_string(info.location);
  record.is_default =
      info.printer_name != nullptr && default_name && same_wide_text(info.printer_name, default_name->c_str());
  record.is_shared = (info.attributes & printer_attribute_shared) != 0;
  record.state = classify_printer_state(record.status_reasons, info.status);
  return record;
}

PrinterRecord printer_from_info(Spooler& spooler, const PrinterInfo& info) {
  // A record without a name is never the default: no need to ask.
  if (info.printer_name == nullptr) return printer_from_info(info, std::nullopt);
  return printer_from_info(info, default_printer_name(spooler));
}

PrinterRecord printer_from_info(const PrinterInfo& info) {
  return printer_from_info(default_spooler(), info);
}

std::optional<PrinterRecord> find_default_printer(Spooler& spooler) {
  // Asked once, before the listing: without a default there is nothing to list for.
  const std::optional<std::u16string> default_name = default_printer_name(spooler);
  if (!default_name) return std::nullopt;
  const PrinterEnumeration printers = enumerate_printers(spooler);
  for (const PrinterInfo& info : printers.entries()) {
    // same_wide_text would dereference the null name.
    if (info.printer_name == nullptr) continue;
    if (same_wide_text(info.printer_name, default_name->c_str())) {
      // Passing the known name on marks the record as default without asking the spooler again.
      return printer_from_info(info, default_name);
    }
  }
  return std::nullopt;
}

std::optional<PrinterRecord> find_default_printer() {
  return find_default_printer(default_spooler());
}

// Names are compared as UTF-8, and the default printer is asked for just once a match is found.
std::optional<PrinterRecord> find_printer_by_name(Spooler& spooler, std::string_view name) {
  const PrinterEnumeration printers = enumerate_printers(spooler);
  for (const PrinterInfo& info : printers.entries()) {
    // The spooler name is the same text as the name, so one comparison serves both.
    if (wide_to_string(info.printer_name) == name) return printer_from_info(spooler, info);
  }
  return std::nullopt;
}

std::optional<PrinterRecord> find_printer_by_name(std::string_view name) {
  return find_printer_by_name(default_spooler(), name);
}

std::string wide_to_string(const char16_t* text) {
  if (text == nullptr) return {};
  return support::utf8_from_utf16(std::u16string_view(text));
}

// "AB" gives three units: A, B and 0.
std::vector<char16_t> to_wide_string(std::string_view text) {
  const std::u16string units = support::utf16_from_utf8<char16_t>(text);
  // With the terminating 0 unit that c_str() keeps after the units.
  return std::vector<char16_t>(units.c_str(), units.c_str() + units.size() + 1);
}

}  // namespace till::receipts
