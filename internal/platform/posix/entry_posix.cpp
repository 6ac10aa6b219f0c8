#include <signal.h>

#include "internal/platform/platform.h"

int main(int argc, char** argv) {
  // A closed pipe is an error to report, not a reason to die.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return qm::AgentMain(args);
}
