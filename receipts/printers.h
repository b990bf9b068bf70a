// The spooler's printers as the till sees them: enumeration, printer records with their
// status reasons and state, the default printer, lookup by name, and the UTF-16 texts the
// spooler speaks.
//
// Every function that asks the spooler comes twice: with the Spooler to ask, and without,
// asking default_spooler(). Nothing is cached; every call asks afresh, and asks for the default
// printer's name at most once.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "receipts/spooler.h"

namespace till::receipts {

enum class PrinterState : std::uint8_t {
  Ready = 0,
  Offline = 1,
  Paused = 2,
  Printing = 3,
  Unknown = 4,
};

struct PrinterRecord {
  std::string name;
  std::string spooler_name;  // the name under which the spooler opens the printer
  std::string driver_name;
  std::string reserved_text;  // always empty
  std::string port_name;
  std::string print_processor;
  std::string datatype;
  std::string comment;
  std::string location;
  std::vector<std::string> status_reasons;  // never empty: ["none"] when no bit is known
  bool is_default = false;
  bool is_shared = false;
  PrinterState state = PrinterState::Unknown;

  friend bool operator==(const PrinterRecord&, const PrinterRecord&) = default;
};

struct StatusReason {
  std::uint32_t mask;
  std::string_view name;
};

// Status bits and their names, in the order the names are listed.
inline constexpr std::array<StatusReason, 26> status_reason_table{{
    {0x0, "ready"},
    {0x1, "paused"},
    {0x2, "error"},
    {0x4, "pending_deletion"},
    {0x8, "paper_jam"},
    {0x10, "paper_out"},
    {0x20, "manual_feed"},
    {0x40, "paper_problem"},
    {0x80, "offline"},
    {0x100, "io_active"},
    {0x200, "busy"},
    {0x400, "printing"},
    {0x800, "output_bin_full"},
    {0x1000, "not_available"},
    {0x2000, "waiting"},
    {0x4000, "processing"},
    {0x8000, "initializing"},
    {0x10000, "warming_up"},
    {0x20000, "toner_low"},
    {0x40000, "no_toner"},
    {0x80000, "page_punt"},
    {0x100000, "user_intervention"},
    {0x200000, "out_of_memory"},
    {0x400000, "door_open"},
    {0x800000, "server_unknown"},
    {0x1000000, "power_save"},
}};

std::vector<std::string> status_reasons_from_bits(std::uint32_t status);
PrinterState classify_printer_state(const std::vector<std::string>& reasons,
                                    std::uint32_t status);

// The spooler's printer entries, in the spooler's order; their texts live in the buffer this
// owns.
class PrinterEnumeration {
 public:
  PrinterEnumeration() = default;
  PrinterEnumeration(std::unique_ptr<std::byte[]> buffer, std::vector<PrinterInfo> entries);

  std::uint32_t count() const { return static_cast<std::uint32_t>(entries_.size()); }
  std::span<const PrinterInfo> entries() const { return entries_; }

 private:
  std::unique_ptr<std::byte[]> buffer_;
  std::vector<PrinterInfo> entries_;
};

// Empty when there are no printers or the spooler cannot be asked.
PrinterEnumeration enumerate_printers(Spooler& spooler);
PrinterEnumeration enumerate_printers();

PrinterRecord printer_from_info(Spooler& spooler, const PrinterInfo& info);
PrinterRecord printer_from_info(const PrinterInfo& info);
// The same with the default printer's name already known (see default_printer_name), so that
// the records of a whole listing cost one question for the default.
PrinterRecord printer_from_info(const PrinterInfo& info, const std::optional<std::u16string>& default_name);

// The default printer's name, or nothing when none is set or the spooler cannot say.
std::optional<std::u16string> default_printer_name(Spooler& spooler);

// Whether `name` (NUL-terminated UTF-16, may be null) is exactly the default printer's name.
bool is_default_printer(Spooler& spooler, const char16_t* name);
bool is_default_printer(const char16_t* name);

std::optional<PrinterRecord> find_default_printer(Spooler& spooler);
std::optional<PrinterRecord> find_default_printer();

// The first printer whose name is exactly `name` (byte for byte, case-sensitive).
std::optional<PrinterRecord> find_printer_by_name(Spooler& spooler, std::string_view name);
std::optional<PrinterRecord> find_printer_by_name(std::string_view name);

// UTF-16 up to the first NUL, as UTF-8; null gives "". Unpaired surrogates become U+FFFD.
std::string wide_to_string(const char16_t* text);
// The text as UTF-16 code units with one terminating 0 unit.
std::vector<char16_t> to_wide_string(std::string_view text);

}  // namespace till::receipts
