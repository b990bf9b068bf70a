/*
 * Matches a call's name to a command and arranges its reply. The length of the name picks at most
 * one candidate, whose text is then compared in full. Five commands run inside the call and are
 * answered through one helper; the two window commands become tasks on the async runtime, which
 * answer later. An unknown name gives false and leaves the reply untouched.
 */
#include "src/lib/dispatch.h"

#include <cstddef>
#include <utility>

#include "src/lib/commands.h"
#include "src/lib/secondary_windows.h"

namespace till::app {

namespace {

// Each command has a name length of its own, so one comparison decides.
std::optional<std::pair<std::string_view, AppCommand>> command_of_length(std::size_t length) {
  // The lengths must stay distinct: a new command as long as an existing one cannot get a case of
  // its own in this switch.
  switch (length) {
    case 8: return {{"open_url", AppCommand::OpenUrl}};
    case 9: return {{"print_raw", AppCommand::PrintRaw}};
    case 11: return {{"app_version", AppCommand::AppVersion}};
    case 13: return {{"list_printers", AppCommand::ListPrinters}};
    case 15: return {{"default_printer", AppCommand::DefaultPrinter}};
    case 16: return {{"open_floor_board", AppCommand::OpenFloorBoard}};
    case 21: return {{"open_customer_display", AppCommand::OpenCustomerDisplay}};
    default: return std::nullopt;
  }
}

void answer(const shell::ReplyHandle& reply, Result<shell::Json> outcome) {
  if (outcome.ok()) {
    reply.resolve(std::move(outcome).value());
  } else {
    reply.reject(std::move(outcome).error());
  }
}

void start_window_task(SecondaryWindowSpec spec, const shell::CommandCall& call) {
  // The task owns the spec and a copy of the call, because it may run after the caller's reference
  // has ended.
  call.app.spawn([spec = std::move(spec), call] { open_secondary_window(spec, call); });
}

}  // namespace

std::optional<AppCommand> recognise_command(std::string_view name) {
  const auto candidate = command_of_length(name.size());
  // Length alone is not enough: "print_all" has 9 bytes, so its candidate is print_raw, and this
  // comparison turns it away.
  if (!candidate || candidate->first != name) return std::nullopt;
  return candidate->second;
}

bool dispatch_command(shell::CommandCall& call) {
  return dispatch_command(call, receipts::default_spooler());
}

bool dispatch_command(shell::CommandCall& call, receipts::Spooler& spooler) {
  const std::optional<AppCommand> command = recognise_command(call.name);
  if (!command) return false;
  switch (*command) {
    case AppCommand::OpenUrl: answer(call.reply, open_url(call)); break;
    case AppCommand::PrintRaw: answer(call.reply, print_raw(call, spooler)); break;
    case AppCommand::AppVersion: answer(call.reply, app_version(call)); break;
    case AppCommand::ListPrinters: answer(call.reply, list_printers(spooler)); break;
    case AppCommand::DefaultPrinter: answer(call.reply, default_printer(spooler)); break;
    case AppCommand::OpenFloorBoard: start_window_task(floor_board_spec(), call); break;
    case AppCommand::OpenCustomerDisplay: start_window_task(customer_display_spec(), call); break;
  }
  // For the window commands, true means that the task was handed over, not that the window is
  // open.
  return true;
}

bool dispatch_command_shim(shell::CommandCall& call) { return dispatch_command(call); }

}  // namespace till::app
