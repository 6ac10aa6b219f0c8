// How every child process of the agent is invoked and read: the
// PowerShell command line (program, the five arguments, the encoded
// script), the clean-up of script outputs, and the one rule by which every
// collector tells how a failed run ended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

// Windows PowerShell in the system folder, never searched for: the agent
// runs as SYSTEM, and a folder of PATH that ordinary users may write to
// could otherwise supply a powershell.exe of theirs.
Result<std::string> powerShellProgram();

// Standard Base64 of the script's UTF-16LE form, without a byte-order
// mark: what -EncodedCommand expects.
std::string encodedPowerShellScript(std::string_view script);

// The five arguments of every PowerShell run.
std::vector<std::string> powerShellArguments(std::string encoded);

// A prepared, not yet started command.
struct PowerShellCommand {
  std::string program;
  std::vector<std::string> args;
};

// The command that runs a script text as it is (a component script is
// wrapped in its trap first); fails when the system folder is unknown.
Result<PowerShellCommand> powerShellCommand(std::string_view script);

// A successful component run's output: trimmed, then without a leading
// UTF-8 byte-order mark (white space after the mark stays).
std::string_view cleanComponentOutput(std::string_view out);

// A plain run's output as its parsers read it: trimmed, without a leading
// byte-order mark, trimmed again.
std::string_view cleanScriptOutput(std::string_view out);

// How a failed run ended. A done deadline wins over whatever the process
// reported; then an exit failure, which carries the standard error it
// captured; anything else (not found, not started, a pipe) has none.
struct runFailure {
  enum Kind { Timeout, Exit, Other };
  Kind kind;
  Error cause;                   // Timeout: the deadline's error; else the run's own failure
  std::string_view stderrBytes;  // Exit: the captured standard error (kept alive by cause)
};
runFailure classifyRunFailure(const Deadline& deadline, const Error& runErr);

}  // namespace qm::agent
