// The path group: paths as the page reads and writes them, and the system's base folders.
#include "shell/channel/builtins.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "shell/channel/arguments.h"
#include "support/base_folders.h"
#include "support/path_text.h"

namespace till::shell::channel {
namespace {

// The path commands read and answer UTF-8 text; the path in between is the system's own form.
class PathGroup : public CommandGroup {
 public:
  // Registers the commands. Those that take a single "path" go through with_path; the others read
  // their own arguments. Apart from the lookup of the working folder and the base folders, paths
  // are worked on as text.
  explicit PathGroup(const capabilities::AppContext& context) : CommandGroup("path") {
    using std::filesystem::path;
    using support::utf8_of;
    with_path("normalize", [](const path& p, const std::string&) -> Result<Json> { return Json(normal(p)); });
    with_path("is_absolute", [](const path& p, const std::string&) -> Result<Json> { return Json(p.is_absolute()); });
    // "/a/b/../c" answers "/a", since the path is normalized first. A lone "file.txt" has an empty
    // parent and is refused.
    with_path("dirname", [](const path& p, const std::string& text) -> Result<Json> {
      const auto parent = p.lexically_normal().parent_path();
      if (parent.empty()) return err("path `" + text + "` has no parent folder");
      return Json(utf8_of(parent));
    });
    with_path("extname", [](const path& p, const std::string& text) -> Result<Json> {
      const auto extension = utf8_of(p.filename().extension());
      // A name such as "notes." has the extension ".", and ".profile" has none by the library's
      // rules; both are refused. "a.tar.gz" answers "gz", without the dot.
      if (extension.size() < 2) return err("path `" + text + "` has no extension");
      return Json(extension.substr(1));
    });
    add("basename", [](CommandCall& call) {
      auto text = read_required_text(call, "path");
      if (!text) return call.reply.reject(text.error());
      auto extension = read_optional_text(call, "ext");
      if (!extension) return call.reply.reject(extension.error());
      std::string name = utf8_of(support::path_from_utf8(*text).lexically_normal().filename());
      // What remains after normalizing may name no file: "a/.." becomes ".", and "../.." keeps
      // ".." as its last part.
      if (name.empty() || name == "." || name == "..") {
        return call.reply.reject("path `" + *text + "` has no base name");
      }
      // Binding the returned temporary to a const reference keeps it alive to the end of the
      // block.
      const std::string& ext = extension->value_or("");
      // The ending is cut only when something is left: "b.txt" with ".txt" gives "b", but a file
      // named ".txt" keeps its name.
      if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) name.resize(name.size() - ext.size());
      call.reply.resolve(name);
    });
    add("join", [](CommandCall& call) {
      auto parts = read_text_list(call, "paths");
      if (!parts) return call.reply.reject(parts.error());
      path joined;
      // Appending follows the library's rule that an absolute part replaces what came before: "a"
      // and "/b" give "/b" on POSIX systems. "a", "b" and "../c" give "a/c", and an empty list
      // gives ".".
      for (const auto& part : *parts) joined /= support::path_from_utf8(part);
      call.reply.resolve(normal(joined));
    });
    add("resolve", [](CommandCall& call) {
      auto parts = read_text_list(call, "paths");
      if (!parts) return call.reply.reject(parts.error());
      std::error_code error;
      // This overload returns an empty path on failure instead of throwing out of the command.
      path resolved = std::filesystem::current_path(error);
      for (const auto& part : *parts) resolved /= support::path_from_utf8(part);
      call.reply.resolve(normal(resolved));
    });
    // The context is captured by reference, so it must outlive this group; the identifier is read
    // at each call.
    add("resolve_directory", [&context](CommandCall& call) {
      auto directory = read_required_text(call, "directory");
      if (!directory) return call.reply.reject(directory.error());
      auto relative = read_optional_text(call, "path");
      if (!relative) return call.reply.reject(relative.error());
      auto base = base_directory(*directory, context.settings.identifier);
      if (!base) return call.reply.reject(base.error());
      path resolved = *base;
      // Appending an empty path would add a trailing separator, so absent and empty text both
      // leave the base as it is.
      if (*relative && !(*relative)->empty()) resolved /= support::path_from_utf8(**relative);
      call.reply.resolve(normal(resolved));
    });
  }

 private:
  // The form most answers take. "/a/b/" loses its separator and becomes "/a/b", while a bare root
  // has no relative part and stays whole; an empty path is written ".". The work is lexical:
  // "a/../b" becomes "b" even where "a" is a link.
  static std::string normal(const std::filesystem::path& p) {
    auto normalized = p.lexically_normal();
    // A trailing separator names no further folder.
    if (!normalized.has_filename() && normalized.has_relative_path()) normalized = normalized.parent_path();
    const auto text = support::utf8_of(normalized);
    return text.empty() ? "." : text;
  }

  static Result<std::filesystem::path> base_directory(const std::string& name, const std::string& identifier) {
    using support::BaseFolder;
    // The flag says whether the application's identifier is appended: "config" is the system
    // folder itself, "app_config" the folder of that identifier inside it. The keys are views of
    // literals, so they last as long as the map.
    static const std::map<std::string_view, std::pair<BaseFolder, bool>, std::less<>> bases = {
        {"home", {BaseFolder::Home, false}},    {"config", {BaseFolder::Config, false}},
        {"data", {BaseFolder::Data, false}},    {"cache", {BaseFolder::Cache, false}},
        {"temp", {BaseFolder::Temp, false}},    {"app_config", {BaseFolder::Config, true}},
        {"app_data", {BaseFolder::Data, true}}, {"app_cache", {BaseFolder::Cache, true}}};
    auto found = bases.find(name);
    if (found == bases.end()) return err("unknown base directory `" + name + "`");
    const auto [folder, for_app] = found->second;
    auto base = support::base_folder(folder);
    if (!base) return base;
    if (for_app) *base /= support::path_from_utf8(identifier);
    return base;
  }

  // Wraps an answer function as a command: reads "path", converts it and passes on the result or
  // the refusal. The function also gets the text as the page wrote it, so that refusals can quote
  // it unchanged.
  void with_path(std::string command,
                 std::function<Result<Json>(const std::filesystem::path&, const std::string&)> answer) {
    add(std::move(command), [answer = std::move(answer)](CommandCall& call) {
      auto text = read_required_text(call, "path");
      if (!text) return call.reply.reject(text.error());
      auto result = answer(support::path_from_utf8(*text), *text);
      if (!result) return call.reply.reject(result.error());
      call.reply.resolve(std::move(*result));
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_commands(const capabilities::AppContext& context) {
  return std::make_unique<PathGroup>(context);
}

}  // namespace till::shell::channel
