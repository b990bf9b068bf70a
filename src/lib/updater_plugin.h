// The updater component as the shell's plugin "updater": it checks the updater settings when
// the application is built. No capability grants its commands to any page.
#pragma once
#include <string>

#include "shell/shell.h"

namespace till::app {

class UpdaterPlugin final : public shell::Plugin {
 public:
  std::string name() const override;
  // Refuses unreadable settings and endpoints that are not "https"; the error stops start-up.
  Status<> setup(shell::AppHandle app, const capabilities::Json& settings) override;
  bool handle(const std::string& command, shell::CommandCall& call) override;
};

}  // namespace till::app
