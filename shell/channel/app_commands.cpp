// The app group: the till's name, version and identifier, and what the shell is.
#include "shell/channel/builtins.h"

#include <string>

#include "support/installer_kind.h"

namespace till::shell::channel {
namespace {

class AppGroup : public CommandGroup {
 public:
  explicit AppGroup(const capabilities::AppContext& context) : CommandGroup("app") {
    add("version", [&context](CommandCall& call) { call.reply.resolve(context.package.version.to_string()); });
    add("name", [&context](CommandCall& call) { call.reply.resolve(context.package.name); });
    add("identifier", [&context](CommandCall& call) { call.reply.resolve(context.settings.identifier); });
    add(std::string(capabilities::shell_version_command),
        [](CommandCall& call) { call.reply.resolve(std::string(shell_version)); });
    add("supports_multiple_windows", [](CommandCall& call) { call.reply.resolve(true); });
    add("bundle_type", [](CommandCall& call) {
      call.reply.resolve(std::string(support::installer_kind_name(support::built_installer_kind())));
    });
    // register_listener and remove_listener serve application events of phone platforms: these
    // are not found.
  }
};

}  // namespace

std::unique_ptr<Plugin> make_app_commands(const capabilities::AppContext& context) {
  return std::make_unique<AppGroup>(context);
}

}  // namespace till::shell::channel
