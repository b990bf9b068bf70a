#include <cstdio>
#include <cstdlib>

#include "src/lib/run_app.h"
#include "support/program_arguments.h"

int main(int argc, char** argv) {
  const int code = till::app::run_app({.process_args = till::support::program_arguments(argc, argv)});
  // Detached tasks (an update check waiting on the network) may still run: end here without
  // running static destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(code);
}
