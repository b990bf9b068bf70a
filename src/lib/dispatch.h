// The application's command handler: recognises the seven commands of the till page and
// answers each call exactly once.
#pragma once
#include <optional>
#include <string_view>

#include "receipts/spooler.h"
#include "shell/command.h"

namespace till::app {

enum class AppCommand {
  OpenUrl,
  PrintRaw,
  AppVersion,
  ListPrinters,
  DefaultPrinter,
  OpenFloorBoard,
  OpenCustomerDisplay,
};

// The command with exactly this name, byte for byte; none for any other name.
std::optional<AppCommand> recognise_command(std::string_view name);

// Runs one call: true when the name is a command (the call is then answered, at once or by
// a task on the async runtime); false, with the call left unanswered, for any other name.
// The printing commands ask the platform's spooler, or the one given.
bool dispatch_command(shell::CommandCall& call);
bool dispatch_command(shell::CommandCall& call, receipts::Spooler& spooler);

// The entry registered with the application builder; forwards to dispatch_command.
bool dispatch_command_shim(shell::CommandCall& call);

}  // namespace till::app
