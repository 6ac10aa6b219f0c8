// PowerShell invocation: the encoded command, the error trap around
// component scripts, the marker it writes, and the clean-up of outputs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

inline constexpr std::string_view kPowerShell = "powershell.exe";

// A marker found in standard error: where it lies, and its two groups.
struct markerMatch {
  size_t begin = 0;
  size_t end = 0;
  std::string_view group1;  // the exception type
  std::string_view group2;  // the script line
};

// QUENMORA_COMPONENT_ERROR type=([A-Za-z0-9_.]{1,160});line=([0-9]{1,8})
//
// The marker line that a wrapped component script writes to standard
// error. The agent carries no regular-expression engine: Find is a small
// linear matcher that finds exactly what the expression above (RE2 syntax,
// leftmost-first, unanchored) would find.
class ComponentErrorMarker {
 public:
  static constexpr std::string_view kPrefix = "QUENMORA_COMPONENT_ERROR type=";
  static constexpr size_t kMaxType = 160;
  static constexpr size_t kMaxLine = 8;
  // The leftmost match in s, if any.
  std::optional<markerMatch> Find(std::string_view s) const;
};

inline constexpr ComponentErrorMarker componentErrorMarker{};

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
