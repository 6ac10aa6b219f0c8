// The agent's only door to the operating system. Everything else in the
// program is portable and reaches the system through these calls.
//
// Two implementations: windows/ (Win32, the product) and posix/ (a
// stand-in for development hosts).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace qm::platform {

// The machine's host name without any domain suffix. Its error reads
// "ComputerNameEx: " followed by the system's message.
Result<std::string> HostName();

// An environment variable as UTF-8; nullopt when unset.
std::optional<std::string> GetEnv(std::string_view name);

// The full path of the running program, as a Windows path. The stand-in
// reports it only when the program lies under QUENMORA_SIM_ROOT.
Result<std::string> ExecutablePath();

// The system folder (System32) as a Windows path: where the programs of
// Windows itself live, whatever the environment says. The stand-in has
// none of its own: it is %SystemRoot%\System32 (C:\Windows when SystemRoot
// is unset or empty), a drive path mapped like every other.
Result<std::string> SystemDirectory();

// Writes all bytes to standard output / standard error as they are: no
// line-end translation and no code-page conversion.
Error WriteStdout(std::string_view bytes);
Error WriteStderr(std::string_view bytes);

}  // namespace qm::platform

namespace qm {
// The program's entry, defined by the driver. The platform's own entry
// point hands it the command line as UTF-8 (program name first) and exits
// with the status it returns.
int AgentMain(const std::vector<std::string>& args);
}  // namespace qm
