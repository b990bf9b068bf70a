// Argument readers of the shell's own command groups, beside the four of shell/command.h.
// Refusals read like theirs: "invalid args `{key}` for command `{command}`: {reason}".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"

namespace till::shell::channel {

Result<double> read_number(const CommandCall& call, std::string_view key);
Result<std::uint32_t> read_callback_id(const CommandCall& call, std::string_view key);
Result<std::vector<std::string>> read_text_list(const CommandCall& call, std::string_view key);
// Any JSON value; null when the key is absent or the arguments are no object.
Result<Json> read_optional_value(const CommandCall& call, std::string_view key);

}  // namespace till::shell::channel
