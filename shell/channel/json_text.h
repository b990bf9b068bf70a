// JSON as the channel writes it for pages and for refusal texts.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace till::shell::channel {

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string write_json(const nlohmann::json& value);

// A found value as argument refusals name it: `string "x"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `array`, `object`.
std::string describe_json(const nlohmann::json& value);

// `value` with every byte array that travelled as bytes (JSON binary) written as the array of
// numbers it stands for. Recurses once per level: for values whose depth has been checked.
nlohmann::json with_byte_arrays(const nlohmann::json& value);

// `text` as a script string literal, safe inside any script.
std::string script_string(std::string_view text);

}  // namespace till::shell::channel
