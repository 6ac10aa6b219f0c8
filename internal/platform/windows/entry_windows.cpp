// The Windows entry point: arguments arrive in UTF-16 and go on as UTF-8.
#include <string>
#include <vector>

#include "internal/platform/platform.h"
#include "internal/platform/windows/win_util.h"

extern "C" int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(qm::platform::win::Narrow(argv[i]));
  return qm::AgentMain(args);
}
