// The Windows entry point: arguments arrive in UTF-16 and go on as UTF-8.
#include <string>
#include <vector>

#include "internal/platform/platform.h"
#include "internal/platform/windows/win_util.h"

extern "C" int wmain(int argc, wchar_t** argv) {
  // Before anything loads a library: from here on every DLL, WinHTTP and
  // BCrypt among them (the program loads both only at their first use), comes
  // from System32 alone, never from the program's own folder or the current
  // one, where an ordinary user could put a look-alike for SYSTEM to run.
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    const std::string line =
        "Quenmora Agent: SetDefaultDllDirectories: " + qm::platform::win::SystemMessage(::GetLastError()) + "\n";
    (void)qm::platform::WriteStderr(line);
    return 1;
  }
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) args.push_back(qm::platform::win::Narrow(argv[i]));
  return qm::AgentMain(args);
}
