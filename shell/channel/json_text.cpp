/*
 * Writes JSON values as text for pages, scripts and refusal messages. The other writers here go
 * through write_json, so they share its handling of broken UTF-8.
 */
#include "shell/channel/json_text.h"

#include "support/message_text.h"

namespace till::shell::channel {

std::string write_json(const nlohmann::json& value) {
  // Indent -1 gives one line without blanks. With the library's default error handler, a string
  // holding invalid UTF-8 would throw here.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean `" + write_json(value) + "`";
    case nlohmann::json::value_t::string:
      return "string " + write_json(support::quoted_value(value.get_ref<const std::string&>()));
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + write_json(value) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + write_json(value) + "`";
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary:  // a byte array that travelled as bytes
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

// Bytes 1 and 255 become [1,255]. Binary is tested first because the library does not count it as
// structured: it would be returned unchanged and later written as an object with its bytes and
// subtype.
nlohmann::json with_byte_arrays(const nlohmann::json& value) {
  if (value.is_binary()) {
    nlohmann::json array = nlohmann::json::array();
    for (auto byte : value.get_binary()) array.push_back(byte);
    return array;
  }
  if (!value.is_structured()) return value;
  nlohmann::json copy = value.is_array() ? nlohmann::json::array() : nlohmann::json::object();
  for (auto item = value.begin(); item != value.end(); ++item) {
    if (value.is_array()) copy.push_back(with_byte_arrays(*item));
    else copy[item.key()] = with_byte_arrays(*item);
  }
  return copy;
}

std::string script_string(std::string_view text) {
  // JSON's string form with every character that could end a script block or a line escaped.
  std::string out = write_json(nlohmann::json(std::string(text)));
  std::string safe;
  safe.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '<') {
      safe += "\\u003c";
    } else if (c == '\xE2' && i + 2 < out.size() && out[i + 1] == '\x80' && (out[i + 2] == '\xA8' || out[i + 2] == '\xA9')) {
      safe += out[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // The two line separators are three bytes each in UTF-8; the loop's own step passes the
      // first.
      i += 2;
    } else {
      safe += c;
    }
  }
  return safe;
}

}  // namespace till::shell::channel
