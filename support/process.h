// Starting other programs directly, without a shell: the program is found on PATH like
// execvp does, and every argument reaches it unchanged.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace till::support {

// Starts the program and returns at once. The child is reaped in the background, so it never
// lingers as a zombie. The error is the start failure's text,
// e.g. "No such file or directory (os error 2)".
Status<> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// Where a piped run failed.
enum class ProcessStage { Start, Write, Read, Wait };

struct ProcessError {
  ProcessStage stage;
  int os_code;       // the system's error code (see os_error_text); 0 when it has none
  std::string text;  // display text, e.g. "Broken pipe (os error 32)"
  bool program_not_found = false;  // the start failed because there is no such program
};

struct ProcessOutput {
  int exit_code;  // the exit status, or 128 + signal number when a signal ended the child
  std::string standard_output;
  std::string standard_error;
};

// Runs the program with its three standard streams on pipes: feeds it `input`, then closes
// its input, while draining both outputs at the same time (so a chatty child cannot block on
// a full pipe), and waits for it to end. After a failed write the pipes are closed and the
// child is left to end by itself (reaped in the background), as it can no longer be fed.
Result<ProcessOutput, ProcessError> run_with_pipes(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   std::string_view input);

}  // namespace till::support
