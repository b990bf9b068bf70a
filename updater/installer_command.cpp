/*
 * Builds the program and argument list that start an installer, as text that is already quoted. An
 * installer program is started directly, a database through msiexec, and each takes the till's own
 * arguments in a different quoting. Because the list is quoted as it is built, `argument_text`
 * only joins it with spaces, and `installer_args` go in exactly as the settings give them.
 */
#include "updater/installer_command.h"

#include <cstddef>
#include <utility>

#include "support/path_text.h"

namespace till::updater {
namespace {

// Writes `argument` for an installer property, doubling its double quotes twice over.
std::string enclosed_property(std::string_view argument) {
  std::string out = "\"\"";
  for (char c : argument) {
    if (c == '"') {
      // Undoing the property's outer quoting halves these four quotes to two, still a doubled
      // quote inside the enclosed argument.
      out += "\"\"\"\"";
    } else {
      out += c;
    }
  }
  return out + "\"\"";
}

}  // namespace

std::string quote_command_line_argument(std::string_view argument) {
  // A slash also forces quotes, so an own argument such as /S arrives as "/S". An empty argument
  // becomes "" and keeps its place.
  const bool enclose = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes before a quote are doubled, and the quote gets one of its own.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (enclose) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string quote_installer_property(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  // For an option with a value only the value is enclosed: --name=a b gives --name=""a b"", while
  // name=a b is enclosed whole.
  if (argument.starts_with('-')) {
    if (const auto equals = argument.find('='); equals != std::string_view::npos) {
      return std::string(argument.substr(0, equals + 1)) + enclosed_property(argument.substr(equals + 1));
    }
  }
  return enclosed_property(argument);
}

std::string InstallerCommand::argument_text() const {
  std::string text;
  for (const auto& argument : arguments) {
    if (!text.empty()) text += ' ';
    text += argument;
  }
  return text;
}

InstallerCommand installer_command(const InstallerFile& installer, const WindowsSettings& windows,
                                   const std::vector<std::string>& own_arguments,
                                   const std::optional<std::string>& system_root) {
  InstallerCommand command;
  if (installer.type == InstallerType::Program) {
    command.program = support::utf8_of(installer.path);
    switch (windows.install_mode) {
      case InstallMode::BasicUi: break;
      case InstallMode::Quiet: command.arguments = {"/S", "/R"}; break;
      case InstallMode::Passive: command.arguments = {"/P", "/R"}; break;
    }
    // The mode switches must stand before /ARGS, since the till's own arguments start right after
    // it.
    command.arguments.insert(command.arguments.end(), {"/UPDATE", "/ARGS"});
    for (const auto& argument : own_arguments) command.arguments.push_back(quote_command_line_argument(argument));
    command.arguments.insert(command.arguments.end(), windows.installer_args.begin(), windows.installer_args.end());
    return command;
  }

  command.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  // Written by appending: GCC 12 takes `"\"" + text` for an overlapping copy (-Wrestrict).
  std::string database = "\"";
  database += support::utf8_of(installer.path);
  database += '"';
  command.arguments = {"/i", std::move(database)};
  switch (windows.install_mode) {
    case InstallMode::BasicUi: command.arguments.emplace_back("/qb+"); break;
    case InstallMode::Quiet: command.arguments.emplace_back("/quiet"); break;
    case InstallMode::Passive: command.arguments.emplace_back("/passive"); break;
  }
  command.arguments.emplace_back("/promptrestart");
  command.arguments.insert(command.arguments.end(), windows.installer_args.begin(), windows.installer_args.end());
  command.arguments.emplace_back("AUTOLAUNCHAPP=True");
  // The whole list is one property, so its quotes open here and close after the loop: --kiosk and
  // two words give LAUNCHAPPARGS="--kiosk ""two words""".
  std::string relaunch = "LAUNCHAPPARGS=\"";
  for (std::size_t i = 0; i < own_arguments.size(); ++i) {
    if (i > 0) relaunch += ' ';
    relaunch += quote_installer_property(own_arguments[i]);
  }
  relaunch += '"';
  command.arguments.push_back(std::move(relaunch));
  return command;
}

}  // namespace till::updater
