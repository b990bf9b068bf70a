/*
 * Answers a content request from the asset table: the path is decoded, brought into the table's
 * key form and looked up, and the file goes out with a type chosen by its extension. A failed
 * lookup is answered with a plain text 404.
 */
#include "shell/channel/local_content.h"

#include <string>
#include <utility>
#include <vector>

#include "support/percent_decoding.h"

namespace till::shell::channel {
namespace {

// The comparison minds case: "/logo.png" is an image, while "/LOGO.PNG" falls through to the
// general byte type.
std::string_view content_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [extension, type] : types) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

Response file_response(int status, std::string reason, std::string_view type, std::vector<std::uint8_t> body) {
  Response response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers.emplace_back("Content-Type", std::string(type));
  response.body = std::move(body);
  return response;
}

}  // namespace

Response serve_local_content(const capabilities::AssetTable& assets, std::string_view path) {
  // A path that is not well escaped is looked up as it stands.
  std::string key(path);
  if (auto decoded = support::percent_decode(path, support::StrayPercent::Refused)) key = std::move(*decoded);
  // The empty path must be filled before front() is called below, which needs at least one
  // character. "" becomes "/index.html" and "docs/" becomes "/docs/index.html".
  if (key.empty() || key.back() == '/') key += "index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  auto bytes = assets.get(key);
  if (!bytes) {
    const std::string_view text = "not found";
    return file_response(404, "Not Found", "text/plain; charset=utf-8", {text.begin(), text.end()});
  }
  // The type is taken from the finished key, not from the path asked for, so "/" is served as
  // HTML.
  return file_response(200, "OK", content_type_of(key), std::move(*bytes));
}

}  // namespace till::shell::channel
