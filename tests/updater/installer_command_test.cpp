/*
 * Checks the command that starts an installer, as exact text. Two quoting rules are tested alone
 * first: one for arguments on a command line, one for arguments packed into an installer property.
 * The last two tests then build whole commands for a program and for a database in each install
 * mode, where those rules meet the fixed switches and the configured arguments.
 */
#include "updater/installer_command.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace till::updater {
namespace {

TEST(InstallerArguments, CommandLineQuoting) {
  // Empty text, white space and a leading slash call for quotes. Backslashes are doubled only
  // where a quote follows: two before a quote become five, four for the pair and one for the
  // quote, and the last one in `C:\my path\` is doubled so that it does not escape the closing
  // quote.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"/flag", "\"/flag\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"q\"uote", "q\\\"uote"},
      {"C:\\path\\", "C:\\path\\"},
      {"C:\\my path\\", "\"C:\\my path\\\\\""},
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},
      {"key=value", "key=value"},
  };
  for (const auto& [argument, written] : cases) EXPECT_EQ(quote_command_line_argument(argument), written) << argument;
}

TEST(InstallerArguments, InstallerPropertyQuoting) {
  // The value will stand inside quotes, so each quote of its own is written twice. In `q"uote` the
  // inner quote becomes four and the wrapping ones two each. With a leading dash and an equals
  // sign, just the part after the sign is wrapped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "\"\"\"\""},
      {"plain", "plain"},
      {"C:\\x\\y", "C:\\x\\y"},
      {"two words", "\"\"two words\"\""},
      {"q\"uote", "\"\"q\"\"\"\"uote\"\""},
      {"--name=a b", "--name=\"\"a b\"\""},
      {"-k=\"v\"", "-k=\"\"\"\"\"\"v\"\"\"\"\"\""},
      {"name=a b", "\"\"name=a b\"\""},
      {"-no-equals here", "\"\"-no-equals here\"\""},
  };
  for (const auto& [argument, written] : cases) EXPECT_EQ(quote_installer_property(argument), written) << argument;
}

TEST(InstallerArguments, InstallerProgramByInstallMode) {
  const InstallerFile exe{"C:\\Temp\\Vantrelo Till-0.2.0-installer.exe", InstallerType::Program};
  const std::vector<std::string> own{"--kiosk", "C:\\my till\\", "a=\"b\""};
  struct Case {
    InstallMode mode;
    std::vector<std::string> configured;
    std::vector<std::string> own;
    std::string text;
  };
  // The app's own arguments follow /ARGS and are quoted; the configured ones come last, word for
  // word.
  const std::vector<Case> cases{
      {InstallMode::Passive, {}, {}, "/P /R /UPDATE /ARGS"},
      {InstallMode::Quiet, {}, {}, "/S /R /UPDATE /ARGS"},
      {InstallMode::BasicUi, {}, {}, "/UPDATE /ARGS"},
      {InstallMode::Passive, {"/D=C:\\Till"}, own, "/P /R /UPDATE /ARGS --kiosk \"C:\\my till\\\\\" a=\\\"b\\\" /D=C:\\Till"},
  };
  for (const auto& c : cases) {
    const auto command = installer_command(exe, {c.mode, c.configured}, c.own, "C:\\Windows");
    EXPECT_EQ(command.program, exe.path.string());
    EXPECT_EQ(command.argument_text(), c.text);
  }
}

TEST(InstallerArguments, InstallerDatabaseByInstallMode) {
  const InstallerFile msi{"C:\\Temp\\Vantrelo Till-0.2.0-installer.msi", InstallerType::Database};
  struct Case {
    InstallMode mode;
    std::vector<std::string> configured;
    std::vector<std::string> own;
    std::string text;
  };
  const std::string path = "\"C:\\Temp\\Vantrelo Till-0.2.0-installer.msi\"";
  // Here the configured arguments come before the properties. The app's arguments share one quoted
  // property: the empty one adds four quotes, and the fifth closes the property.
  const std::vector<Case> cases{
      {InstallMode::Passive, {}, {}, "/i " + path + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {InstallMode::Quiet, {}, {}, "/i " + path + " /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {InstallMode::BasicUi, {"TARGETDIR=C:\\T"}, {"--kiosk", "two words", ""},
       "/i " + path + " /qb+ /promptrestart TARGETDIR=C:\\T AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--kiosk \"\"two words\"\" \"\"\"\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(installer_command(msi, {c.mode, c.configured}, c.own, "C:\\Windows").argument_text(), c.text);
  }
  EXPECT_EQ(installer_command(msi, {}, {}, "C:\\Windows").program, "C:\\Windows\\System32\\msiexec.exe");
  // Without a Windows folder the bare name is used, and finding the program is left to the system.
  EXPECT_EQ(installer_command(msi, {}, {}, std::nullopt).program, "msiexec.exe");
}

}  // namespace
}  // namespace till::updater
