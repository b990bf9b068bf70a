// The program's own command-line arguments, as UTF-8 texts.
#pragma once
#include <string>
#include <vector>

namespace till::support {

// The arguments the program was started with, the program path first. `argc` and `argv` are
// main's; where the system keeps the command line in another form (UTF-16 on Windows, where
// `argv` holds only the ANSI code page's rendering of it) that form is read instead.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace till::support
