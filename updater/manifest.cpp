/*
 * Decodes an update manifest that has already been parsed as JSON, and picks one package from the
 * result. parse_release lets read_fields walk the top level; read_field passes each known value to
 * a small reader, and the first failure ends the decoding. Only once all fields are in does
 * parse_release decide between a platform map and a single package, since that choice needs
 * several fields together. choose_package works on the finished release, while check_rfc3339 is a
 * plain text scanner that the date reader calls.
 */
#include "updater/manifest.h"

#include <array>
#include <cstdio>

#include "support/message_text.h"
#include "support/url.h"

namespace till::updater {
namespace {

using Json = ManifestDocument;

// How the JSON reader names a value that is not what it expected.
std::string describe(const Json& value) {
  // Each branch must read the number type it has just tested: a parsed 3 is held as unsigned and a
  // parsed -3 as signed.
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::string: {
      std::string out = "string \"";
      // The loop variable is unsigned so that UTF-8 bytes from 0x80 up do not turn negative and
      // pass the control character test below.
      for (unsigned char c : support::quoted_value(value.get_ref<const std::string&>())) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            if (c < 0x20 || c == 0x7f) {
              std::array<char, 12> escaped{};
              std::snprintf(escaped.data(), escaped.size(), "\\u{%x}", c);
              out += escaped.data();
            } else {
              out += static_cast<char>(c);
            }
        }
      }
      return out + "\"";
    }
    default: return "unknown value";
  }
}

// A 5 where a text is wanted gives "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return err(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Null is a success that holds an empty optional, so callers test two levels: the Result for
// failure, then the optional for a value.
Result<std::optional<std::string>> read_optional_text(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return err(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// A value of the wrong type fails with "invalid type", a text that does not parse as a URL with
// "invalid value".
Result<std::optional<std::string>> read_optional_url(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return err(invalid_type(value, "a string representing an URL"));
  auto url = support::parse_url(value.get<std::string>());
  if (!url) return err("invalid value: " + describe(value) + ", expected " + url.error());
  return std::optional<std::string>(std::move(url->href));
}

Result<semver::Version> read_version(const Json& value) {
  auto text = read_text(value);
  if (!text) return err(std::move(text.error()));
  // `rest` only views `text`, which therefore has to stay alive until the parse is done. "vv1.2.0"
  // is parsed as "1.2.0"; a capital "V" is not removed.
  std::string_view rest = *text;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  return semver::parse(rest);
}

Result<std::optional<std::string>> read_pub_date(const Json& value) {
  auto text = read_optional_text(value);
  // A failure and a null both go back as they are; past this line `**text` is known to exist.
  if (!text || !*text) return text;
  if (auto checked = check_rfc3339(**text); !checked) return err("invalid value for `pub_date`: " + checked.error());
  return text;
}

// Accepts a [url, signature] pair or an object. Unlike at the top level, a null is refused for
// either value in both forms.
Result<ReleasePlatform> read_platform(const Json& value) {
  std::optional<std::string> url;
  std::optional<std::string> signature;
  if (value.is_array()) {
    if (value.size() < 2) {
      return err("invalid length " + std::to_string(value.size()) +
                 ", expected struct ReleaseManifestPlatform with 2 elements");
    }
    if (value.size() > 2) return err("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    auto u = read_optional_url(value[0]);
    if (!u) return err(std::move(u.error()));
    // read_optional_url lets null through, so the missing URL has to be turned into an error
    // before `**u` is used below.
    if (!*u) return err(invalid_type(value[0], "a string representing an URL"));
    auto s = read_text(value[1]);
    if (!s) return err(std::move(s.error()));
    return ReleasePlatform{std::move(**u), std::move(*s)};
  }
  if (!value.is_object()) return err(invalid_type(value, "struct ReleaseManifestPlatform"));
  for (const auto& [key, field] : value.items()) {
    if (key == "url") {
      // The optional doubles as the "already seen" mark. That works because null is refused before
      // anything is stored, so a first `url` always fills it.
      if (url) return err(std::string("duplicate field `url`"));
      if (field.is_null()) return err(invalid_type(field, "a string representing an URL"));
      auto read = read_optional_url(field);
      if (!read) return err(std::move(read.error()));
      url = std::move(*read);
    } else if (key == "signature") {
      if (signature) return err(std::string("duplicate field `signature`"));
      auto read = read_text(field);
      if (!read) return err(std::move(read.error()));
      signature = std::move(*read);
    }
  }
  // Missing fields can only be told after the loop, as the members may come in any order and
  // unknown ones are passed over.
  if (!url) return err(std::string("missing field `url`"));
  if (!signature) return err(std::string("missing field `signature`"));
  return ReleasePlatform{std::move(*url), std::move(*signature)};
}

// Every entry is decoded, so one malformed platform fails the whole manifest, even if this machine
// would never ask for it.
Result<std::map<std::string, ReleasePlatform>> read_platforms(const Json& value) {
  if (!value.is_object()) return err(invalid_type(value, "a map"));
  std::map<std::string, ReleasePlatform> platforms;
  for (const auto& [key, entry] : value.items()) {
    auto platform = read_platform(entry);
    if (!platform) return err(std::move(platform.error()));
    // The document type keeps repeated members, so a key can turn up twice; emplace then leaves
    // the first entry alone and returns false.
    if (!platforms.emplace(key, std::move(*platform)).second) return err("duplicate platform key `" + key + "`");
  }
  return platforms;
}

// The manifest's fields as read, before the flat form's package is checked.
struct Fields {
  std::optional<semver::Version> version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ReleasePlatform>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// The enumerator values index `seen` and `names` in read_fields, so a new field needs its place in
// both, in this same order.
enum class Field { Version, Notes, PubDate, Platforms, Url, Signature };

// Shared by the array and the object form. A field is assigned only after its reader succeeded.
Status<> read_field(Fields& fields, Field field, const Json& value) {
  switch (field) {
    case Field::Version: {
      auto read = read_version(value);
      if (!read) return err(std::move(read.error()));
      fields.version = std::move(*read);
      break;
    }
    case Field::Notes: {
      auto read = read_optional_text(value);
      if (!read) return err(std::move(read.error()));
      fields.notes = std::move(*read);
      break;
    }
    case Field::PubDate: {
      auto read = read_pub_date(value);
      if (!read) return err(std::move(read.error()));
      fields.pub_date = std::move(*read);
      break;
    }
    case Field::Platforms: {
      // Null leaves the optional empty, which parse_release takes as the flat form. An empty
      // object is different: it fills the optional with an empty map.
      if (value.is_null()) break;
      auto read = read_platforms(value);
      if (!read) return err(std::move(read.error()));
      fields.platforms = std::move(*read);
      break;
    }
    case Field::Url: {
      auto read = read_optional_url(value);
      if (!read) return err(std::move(read.error()));
      fields.url = std::move(*read);
      break;
    }
    case Field::Signature: {
      auto read = read_optional_text(value);
      if (!read) return err(std::move(read.error()));
      fields.signature = std::move(*read);
      break;
    }
  }
  return ok_unit;
}

Result<Fields> read_fields(const Json& value) {
  Fields fields;
  if (value.is_array()) {
    constexpr std::array order{Field::Version, Field::Notes, Field::PubDate,
                               Field::Platforms, Field::Url, Field::Signature};
    // The length is checked before any element is read, so unused places must be written as null:
    // a flat manifest still needs a fourth element.
    if (value.size() < order.size()) {
      return err("invalid length " + std::to_string(value.size()) +
                 ", expected struct InnerRemoteRelease with 6 elements");
    }
    if (value.size() > order.size()) {
      return err("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (auto read = read_field(fields, order[i], value[i]); !read) return err(std::move(read.error()));
    }
    return fields;
  }
  if (!value.is_object()) return err(invalid_type(value, "struct InnerRemoteRelease"));
  // Kept apart from the optionals because a null `notes` leaves its optional empty, and a second
  // `notes` must still be refused.
  std::array<bool, 6> seen{};
  for (const auto& [key, field_value] : value.items()) {
    std::optional<Field> field;
    // Both keys fill the same slot, so a manifest with `version` and `name` fails with "duplicate
    // field `version`".
    if (key == "version" || key == "name") {
      field = Field::Version;
    } else if (key == "notes") {
      field = Field::Notes;
    } else if (key == "pub_date") {
      field = Field::PubDate;
    } else if (key == "platforms") {
      field = Field::Platforms;
    } else if (key == "url") {
      field = Field::Url;
    } else if (key == "signature") {
      field = Field::Signature;
    }
    if (!field) continue;
    if (seen[static_cast<std::size_t>(*field)]) {
      static constexpr const char* names[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
      return err("duplicate field `" + std::string(names[static_cast<std::size_t>(*field)]) + "`");
    }
    seen[static_cast<std::size_t>(*field)] = true;
    if (auto read = read_field(fields, *field, field_value); !read) return err(std::move(read.error()));
  }
  // The array form needs no such test, because read_version refuses null. Either way, Fields are
  // returned only with a version set.
  if (!fields.version) return err(std::string("missing field `version`"));
  return fields;
}

// 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

Result<RemoteRelease> parse_release(const Json& value) {
  auto fields = read_fields(value);
  if (!fields) return err(std::move(fields.error()));
  RemoteRelease release;
  // Dereferencing without a test relies on read_fields never succeeding without a version.
  release.version = std::move(*fields->version);
  release.notes = std::move(fields->notes);
  release.pub_date = std::move(fields->pub_date);
  // The platform map wins: a top-level `url` or `signature` beside it must still be well formed
  // but is then dropped.
  if (fields->platforms) {
    release.packages = std::move(*fields->platforms);
  } else {
    if (!fields->url) return err(std::string("the `url` field was not set on the updater response"));
    if (!fields->signature) return err(std::string("the `signature` field was not set on the updater response"));
    release.packages = ReleasePlatform{std::move(*fields->url), std::move(*fields->signature)};
  }
  return release;
}

// Both lambdas move the one cursor `at` past what they accept, so the calls below must stay in the
// order of the text.
Status<> check_rfc3339(std::string_view text) {
  std::size_t at = 0;
  // Takes exactly `count` digits and checks the range afterwards: month "13" is out of range,
  // while "1-" could not be parsed.
  auto digits = [&](std::size_t count, const char* what, int low, int high) -> Result<int> {
    int number = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
      if (at >= text.size() || text[at] < '0' || text[at] > '9') {
        return err(std::string("the ") + what + " component could not be parsed");
      }
      number = number * 10 + (text[at] - '0');
    }
    if (number < low || number > high) return err(std::string("the ") + what + " component is out of range");
    return number;
  };
  auto literal = [&](std::string_view accepted, const char* what) -> Status<> {
    if (at >= text.size() || accepted.find(text[at]) == std::string_view::npos) {
      return err(std::string("expected ") + what + " at offset " + std::to_string(at));
    }
    ++at;
    return ok_unit;
  };
// A macro, because the `return` has to leave check_rfc3339 itself; `step` lives only inside the
// `if`, so repeated uses do not clash.
#define TILL_TRY(expr)                                \
  if (auto step = (expr); !step) return err(std::move(step.error()))
  auto year = digits(4, "year", 0, 9999);
  if (!year) return err(std::move(year.error()));
  TILL_TRY(literal("-", "\"-\""));
  auto month = digits(2, "month", 1, 12);
  if (!month) return err(std::move(month.error()));
  TILL_TRY(literal("-", "\"-\""));
  // February is listed with 29 days so that the leap year test can follow separately: 2023-02-29
  // passes the table and fails there. The index is in range because the month was checked first.
  constexpr std::array<int, 12> month_days{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  auto day = digits(2, "day", 1, month_days[static_cast<std::size_t>(*month - 1)]);
  if (!day) return err(std::move(day.error()));
  if (*month == 2 && *day == 29 && !is_leap(*year)) return err(std::string("the day component is out of range"));
  TILL_TRY(literal("Tt", "\"T\""));
  TILL_TRY(digits(2, "hour", 0, 23));
  TILL_TRY(literal(":", "\":\""));
  TILL_TRY(digits(2, "minute", 0, 59));
  TILL_TRY(literal(":", "\":\""));
  // 60 is allowed for a leap second, whatever the minute is.
  TILL_TRY(digits(2, "second", 0, 60));
  if (at < text.size() && text[at] == '.') {
    ++at;
    // At least one digit must follow the dot; there is no upper limit, as the digits are skipped
    // and never turned into a number.
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start) return err(std::string("the subsecond component could not be parsed"));
  }
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else {
    // Without a "Z" a numeric offset is required, so a date-time with no zone at all fails here.
    TILL_TRY(literal("+-", "a UTC offset"));
    TILL_TRY(digits(2, "offset hour", 0, 23));
    TILL_TRY(literal(":", "\":\""));
    TILL_TRY(digits(2, "offset minute", 0, 59));
  }
#undef TILL_TRY
  if (at != text.size()) return err(std::string("unexpected trailing characters"));
  return ok_unit;
}

// The order of `keys` decides, not that of the map: with keys a, b and a manifest offering both, a
// is returned. A flat package is returned even when `keys` is empty.
Result<ReleasePlatform> choose_package(const RemoteRelease& release, const std::vector<std::string>& keys) {
  if (const auto* flat = std::get_if<ReleasePlatform>(&release.packages)) return *flat;
  const auto& platforms = std::get<std::map<std::string, ReleasePlatform>>(release.packages);
  for (const auto& key : keys) {
    if (auto it = platforms.find(key); it != platforms.end()) return it->second;
  }
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return err("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace till::updater
