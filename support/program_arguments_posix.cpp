/*
 * Copies argv[0] to argv[argc - 1] into strings, excluding the terminating null pointer.
 */
#include "support/program_arguments.h"

namespace till::support {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace till::support
