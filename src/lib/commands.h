// The five commands that run at once, inside the call, on the main thread. Each gives the
// reply's JSON value or the error text that rejects the page's call.
#pragma once
#include <string_view>

#include "receipts/spooler.h"
#include "shell/command.h"
#include "support/result.h"

namespace till::app {

// Only links the till may hand to the desktop: "https://", "http://" or "mailto:" at the
// very start, exactly and case-sensitively.
bool is_openable_link(std::string_view link);

Result<shell::Json> open_url(const shell::CommandCall& call);
Result<shell::Json> app_version(const shell::CommandCall& call);

// The printing commands ask the given spooler: the platform's in the program, a fake in tests.
Result<shell::Json> print_raw(const shell::CommandCall& call, receipts::Spooler& spooler);
Result<shell::Json> list_printers(receipts::Spooler& spooler);
Result<shell::Json> default_printer(receipts::Spooler& spooler);

}  // namespace till::app
