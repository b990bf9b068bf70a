// A group of the shell's own commands, reached as "plugin:<group>|<command>".
#pragma once
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "shell/channel/channel.h"
#include "shell/command.h"

namespace till::shell::channel {

// A group of commands by name; a command it does not list is not found.
class CommandGroup : public Plugin {
 public:
  using Command = std::function<void(CommandCall&)>;
  explicit CommandGroup(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  Status<> setup(AppHandle, const capabilities::Json&) override { return ok_unit; }
  bool handle(const std::string& command, CommandCall& call) override {
    auto found = commands_.find(command);
    if (found == commands_.end()) return false;
    found->second(call);
    return true;
  }

 protected:
  void add(std::string command, Command run) { commands_.emplace(std::move(command), std::move(run)); }

 private:
  std::string name_;
  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace till::shell::channel
