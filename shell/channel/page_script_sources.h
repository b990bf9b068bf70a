// The channel's own page scripts, embedded when the shell is built.
#pragma once
#include <string_view>

namespace till::shell::channel {

// Both carry the key placeholder: the page script for its requests, the bridge for its messages.
extern const std::string_view internal_script_source;  // page world
extern const std::string_view bridge_script_source;    // channel world

inline constexpr std::string_view invoke_key_placeholder = "__TILLSHELL_INVOKE_KEY__";
// The bridge's function that hands a reply of the message road to the page script.
inline constexpr std::string_view bridge_deliver_function = "__tillshellDeliver";

}  // namespace till::shell::channel
