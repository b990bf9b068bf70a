// Building the access-control table and the capabilities resolved from it.
#pragma once
#include <string>
#include <string_view>

#include "capabilities/app_context.h"

namespace till::capabilities {

// The twelve permission manifests, in key order.
AccessControlTable build_access_control_table();

// The name a page calls a manifest's command by: a core group's command as
// "plugin:<group>|<command>", another manifest's as "plugin:<key>|<command>", the
// application's own command by its plain name.
std::string command_key(std::string_view manifest_key, std::string_view command);

// The capabilities of the till window and the display windows resolved against the table.
// Throws std::runtime_error when a compiled-in pattern text does not compile, which only a
// broken build setting can cause.
ResolvedCapabilities resolve_capabilities(const AccessControlTable& table);

}  // namespace till::capabilities
