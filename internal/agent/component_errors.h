// PowerShell invocation: the encoded command, the error trap around
// component scripts, the marker it writes, and the clean-up of outputs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/deadline.h"
#include "internal/base/error.h"
#include "internal/base/patterns.h"

namespace qm::agent {

// Windows PowerShell in the system folder, never searched for: the agent
// runs as SYSTEM, and a folder of PATH that ordinary users may write to
// could otherwise supply a powershell.exe of theirs.
Result<std::string> powerShellProgram();

// The marker line of a failed component script (see patterns.h).
inline constexpr patterns::ComponentErrorMarker componentErrorMarker{};

// Standard Base64 of the script's UTF-16LE form, without a byte-order
// mark: what -EncodedCommand expects.
std::string encodedPowerShellScript(std::string_view script);

// The script inside a try/catch that reports the exception type and the
// script line on standard error, then exits with 1.
std::string wrapComponentScript(std::string_view script);

// encodedPowerShellScript of the wrapped script.
std::string encodedComponentScript(std::string_view script);

// The five arguments of every PowerShell run.
std::vector<std::string> powerShellArguments(std::string encoded);

// What a failed component script's standard error tells: the exception
// type and line of its first marker, or that there was no marker.
std::string componentFailureDetails(std::string_view stderrBytes);

// The error of a failed component run at a stage. A done deadline wins
// over whatever the process reported; the process failure itself is not
// wrapped.
Error componentRunError(const Deadline& deadline, std::string_view stage, const Error& runFailure);

// A successful component run's output: trimmed, then without a leading
// UTF-8 byte-order mark (white space after the mark stays).
std::string_view cleanComponentOutput(std::string_view out);

// A plain run's output as its parsers read it: trimmed, without a leading
// byte-order mark, trimmed again.
std::string_view cleanScriptOutput(std::string_view out);

}  // namespace qm::agent
