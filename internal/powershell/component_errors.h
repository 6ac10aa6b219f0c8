// The error trap around component scripts, the marker it writes on
// standard error, and the reading of that marker into the error of a
// failed component run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/deadline.h"
#include "internal/base/error.h"

namespace qm::agent {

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

// The script inside a try/catch that reports the exception type and the
// script line on standard error, then exits with 1.
std::string wrapComponentScript(std::string_view script);

// encodedPowerShellScript of the wrapped script.
std::string encodedComponentScript(std::string_view script);

// What a failed component script's standard error tells: the exception
// type and line of its first marker, or that there was no marker.
std::string componentFailureDetails(std::string_view stderrBytes);

// The error of a failed component run at a stage, told apart by
// classifyRunFailure; the process failure itself is not wrapped.
Error componentRunError(const Deadline& deadline, std::string_view stage, const Error& runErr);

}  // namespace qm::agent
