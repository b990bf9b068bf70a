/*
 * Carries out the commands that finish inside the call: opening links, printing raw bytes, giving
 * the version and naming printers. Commands with arguments check them before acting, and the first
 * failure is returned as an error text. Success gives JSON, where null means either that there is
 * nothing to report or that no default printer exists. Printers are reached through the spooler
 * passed in, and nothing is kept between calls.
 */
#include "src/lib/commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "receipts/print_job.h"
#include "receipts/printers.h"
#include "support/link_opener.h"

namespace till::app {

bool is_openable_link(std::string_view link) {
  return link.starts_with("https://") || link.starts_with("http://") ||
         link.starts_with("mailto:");
}

Result<shell::Json> open_url(const shell::CommandCall& call) {
  auto link = shell::read_required_text(call, "url");
  if (!link.ok()) return err(std::move(link).error());
  if (!is_openable_link(*link)) return err("Only http(s) and mailto links can be opened.");
  if (auto opened = support::open_link(*link); !opened.ok()) {
    return err("Couldn't open the link: " + opened.error());
  }
  return shell::Json(nullptr);
}

Result<shell::Json> print_raw(const shell::CommandCall& call, receipts::Spooler& spooler) {
  // The printer is read first, so a call with both arguments wrong is refused for `printer`.
  auto printer_name = shell::read_optional_text(call, "printer");
  if (!printer_name.ok()) return err(std::move(printer_name).error());
  auto data = shell::read_byte_list(call, "data");
  if (!data.ok()) return err(std::move(data).error());

  // A named printer that is missing is not swapped for the default: the receipt would come
  // out somewhere the cashier did not choose.
  const std::optional<std::string>& name = *printer_name;
  // A missing name and an empty one both mean the default printer. Any other name is looked up,
  // and a miss ends in the error below.
  const std::optional<receipts::PrinterRecord> printer =
      name && !name->empty() ? receipts::find_printer_by_name(spooler, *name)
                             : receipts::find_default_printer(spooler);
  if (!printer) {
    return err("No printer found. Install your thermal printer in Windows, then pick it in the till.");
  }

  // The job is addressed by the spooler_name of the record found, not by the text the page sent.
  const auto job = receipts::print_job(spooler, printer->spooler_name, data->bytes(), receipts::JobOptions{});
  if (!job.ok()) return err("Print failed: " + receipts::format_printers_error(job.error()));
  return shell::Json(nullptr);
}

Result<shell::Json> app_version(const shell::CommandCall& call) {
  return shell::Json(call.app.context().package.version.to_string());
}

Result<shell::Json> list_printers(receipts::Spooler& spooler) {
  const receipts::PrinterEnumeration printers = receipts::enumerate_printers(spooler);
  // One question for the default serves every record of the listing.
  const std::optional<std::u16string> default_name =
      printers.count() == 0 ? std::nullopt : receipts::default_printer_name(spooler);
  // Starts as an array so that a listing without printers replies with [] and not with null.
  shell::Json names = shell::Json::array();
  for (const receipts::PrinterInfo& entry : printers.entries()) {
    // Entries without a name are left out before conversion, so the reply can be shorter than the
    // spooler's count.
    if (entry.printer_name == nullptr) continue;
    names.push_back(receipts::printer_from_info(entry, default_name).name);
  }
  return names;
}

Result<shell::Json> default_printer(receipts::Spooler& spooler) {
  const std::optional<receipts::PrinterRecord> printer = receipts::find_default_printer(spooler);
  // Having no default printer is an ordinary answer here, while print_raw treats it as an error.
  if (!printer) return shell::Json(nullptr);
  return shell::Json(printer->name);
}

}  // namespace till::app
